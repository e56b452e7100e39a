#include "core/image/exiv2_session.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace tovrel {
namespace {

TEST(Exiv2Call, TurnsTheLibrarysExceptionsIntoErrorTexts) {
  const Status thrown = exiv2_call([] { throw Exiv2::Error(Exiv2::kerNotAnImage, "TIFF"); });
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("TIFF"), std::string::npos) << thrown.error();

  const Status opened = exiv2_call([] { (void)Exiv2::ImageFactory::open("/no/such/file.jpg"); });
  EXPECT_FALSE(opened);
  EXPECT_TRUE(exiv2_call([] {}));
}

// exiv2 has one message handler for the whole process; two threads that are in a call at the same
// moment must each get only their own messages.
TEST(Exiv2Call, CollectsEachCallsMessagesOnItsOwnThread) {
  constexpr int ROUNDS = 200;
  std::barrier step(2);
  std::vector<std::string> messages[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const Status done = exiv2_call(
          [&] {
            for (int i = 0; i < ROUNDS; ++i) {
              step.arrive_and_wait();  // both threads log in the same instant, round after round
              Exiv2::LogMsg(Exiv2::LogMsg::warn).os() << "thread " << t << " message " << i;
            }
          },
          &messages[t]);
      EXPECT_TRUE(done);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(messages[t].size(), static_cast<std::size_t>(ROUNDS)) << t;
    for (const std::string& message : messages[t]) EXPECT_EQ(message.rfind("thread " + std::to_string(t), 0), 0u);
  }
  // Outside a call nothing is collected, and nothing reaches a collector of an earlier call.
  Exiv2::LogMsg(Exiv2::LogMsg::warn).os() << "stray";
  EXPECT_EQ(messages[0].size(), static_cast<std::size_t>(ROUNDS));
}

}  // namespace
}  // namespace tovrel
