/*
 * Checks that a Responder hands exactly one Answer to its callback, whether it is answered,
 * dropped or raced by several threads. The first three tests collect answers in a Deliveries
 * record, let the responder and its copies go out of scope, and then look at what arrived. The
 * last one looks for the command's name in two shell texts.
 */
#include "shell/invocation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrel::shell {
namespace {

// Records what a responder delivers.
struct Deliveries {
  std::mutex mutex;
  std::vector<Answer> answers;
  // The callback keeps a bare pointer to this record, so the record must outlive the responders:
  // the last copy may still deliver a rejection as it is destroyed.
  Responder::Deliver deliver() {
    return [this](Answer answer) {
      std::scoped_lock lock(mutex);
      answers.push_back(std::move(answer));
    };
  }
};

TEST(Responder, DeliversTheFirstAnswerOnlyAndDropsLaterOnes) {
  Deliveries seen;
  {
    Responder responder(seen.deliver());
    const Responder copy = responder;  // copies share the one channel
    EXPECT_FALSE(responder.answered());
    responder.resolve(42);
    copy.reject("too late");
    responder.answer(Bytes{1, 2});
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(seen.answers.size(), 1u);
  EXPECT_EQ(std::get<nlohmann::json>(seen.answers[0]), 42);
}

TEST(Responder, ADroppedResponderRejectsOnce) {
  Deliveries seen;
  {
    Responder responder(seen.deliver());
    const Responder copy = responder;
  }
  ASSERT_EQ(seen.answers.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Rejection>(seen.answers[0]));
  EXPECT_FALSE(std::get<Rejection>(seen.answers[0]).text.empty());
}

TEST(Responder, RacingThreadsStillAnswerExactlyOnce) {
  Deliveries seen;
  {
    Responder responder(seen.deliver());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([responder, i] { responder.resolve(i); });
    for (auto& thread : threads) thread.join();
  }
  // Any of the eight values may win, so just the count is checked.
  EXPECT_EQ(seen.answers.size(), 1u);
}

TEST(Responder, ShellTextsNameTheCommand) {
  EXPECT_NE(command_not_found_text("get_statup").find("get_statup"), std::string::npos);
  EXPECT_NE(command_not_allowed_text("plugin:fs|read").find("plugin:fs|read"), std::string::npos);
}

}  // namespace
}  // namespace tovrel::shell
