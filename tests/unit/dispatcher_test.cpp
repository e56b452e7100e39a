/*
 * Covers the way of a command from its JSON arguments to its answer. The first tests convert
 * single arguments through Args; the others send invocations through a Dispatcher, which runs the
 * body on the calling thread, in a task, on the blocking pool or in its lane, and answers through
 * the invocation's responder. Answers collects those replies from whatever thread they come on, so
 * a test waits for the number it expects before it reads them by index. The last two tests hold
 * work in place, with a gate or a counter, so that a newer call surely meets an older one that is
 * queued or running.
 */
#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/call_off.h"
#include "test_support.h"

namespace tovrel {
namespace {

TEST(ArgConversion, UnsignedThirtyTwoBitIsStrict) {
  // 4294967295 is the largest value 32 bits hold; 4294967296 in the list below is one more and
  // must be refused, not wrapped to 0.
  const json valid[] = {0, 5, 4294967295u};
  for (const auto& value : valid) {
    const Args args("generate_thumbnail", {{"maxSize", value}});
    EXPECT_TRUE(args.required<std::uint32_t>("maxSize").ok()) << value;
  }
  // 5.0 is refused although it is whole, because the JSON number's kind decides and not its value.
  const json invalid[] = {-1, 1.5, 5.0, 4294967296ull, "5", true, json::array(), json::object()};
  for (const auto& value : invalid) {
    const auto result = Args("generate_thumbnail", {{"maxSize", value}}).required<std::uint32_t>("maxSize");
    ASSERT_FALSE(result.ok()) << value;
    EXPECT_NE(result.error().find("`maxSize`"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("`generate_thumbnail`"), std::string::npos) << result.error();
  }
}

TEST(ArgConversion, NullMeansAbsent) {
  const Args args("get_display_image", {{"path", "/a.jpg"}, {"maxLong", nullptr}});
  const auto max_long = args.optional<std::uint32_t>("maxLong");
  // Two layers: the outer result says the conversion went well, the inner optional that there was
  // no value. The same null is an error for required().
  ASSERT_TRUE(max_long.ok());
  EXPECT_FALSE(max_long->has_value());
  EXPECT_FALSE(args.required<std::uint32_t>("maxLong").ok());
  EXPECT_FALSE(args.required<std::string>("missing").ok());
  EXPECT_EQ(*args.required<std::string>("path"), "/a.jpg");
}

TEST(ArgConversion, TypesAreNotCoerced) {
  // {"a", 2} becomes an array, since the JSON library makes an object only when each element is
  // itself a pair that starts with a text. Its one number is enough to refuse the whole list.
  const Args args("x", {{"flag", "true"}, {"name", 1}, {"list", {"a", 2}}, {"ok", {"a", "b"}}});
  EXPECT_FALSE(args.required<bool>("flag").ok());
  EXPECT_FALSE(args.required<std::string>("name").ok());
  EXPECT_FALSE(args.required<std::vector<std::string>>("list").ok());
  EXPECT_EQ(*args.required<std::vector<std::string>>("ok"), (std::vector<std::string>{"a", "b"}));
}

// A recorder of answers that can wait until a number of them have come.
class Answers {
 public:
  // The callback keeps the recorder's address and may run on a pool thread, so a test has to wait
  // for the answers it asked for before it ends.
  shell::Responder responder() {
    return shell::Responder(shell::Responder::RankedDeliver([this](shell::Answer answer, bool ahead) {
      // The three lists grow together under one lock, so index i names the same answer in each of
      // them.
      std::scoped_lock lock(lock_);
      answers_.push_back(std::move(answer));
      threads_.push_back(std::this_thread::get_id());
      ahead_.push_back(ahead);
      arrived_.notify_all();
    }));
  }
  // Returns once at least count answers are in. There is no time limit, so ask for no more than
  // the calls made so far will give.
  void wait_for(size_t count) {
    std::unique_lock lock(lock_);
    arrived_.wait(lock, [&] { return answers_.size() >= count; });
  }
  size_t count() {
    std::scoped_lock lock(lock_);
    return answers_.size();
  }
  // Hands out a copy, because a later answer may move the list's elements once the lock is
  // released.
  shell::Answer at(size_t i) {
    std::scoped_lock lock(lock_);
    return answers_.at(i);
  }
  bool ahead_at(size_t i) {
    std::scoped_lock lock(lock_);
    return ahead_.at(i);
  }
  std::thread::id thread_at(size_t i) {
    std::scoped_lock lock(lock_);
    return threads_.at(i);
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<shell::Answer> answers_;
  std::vector<std::thread::id> threads_;
  std::vector<bool> ahead_;
};

// A missing or mistyped name leaves through TOVREL_TRY with the conversion's error, which is how a
// test gets a call whose arguments are invalid.
Result<Reply> echo_name(const Args& args, CommandContext&) {
  TOVREL_TRY(std::string name, args.required<std::string>("name"));
  return Reply{json(name)};
}
Result<Reply> always_fails(const Args&, CommandContext&) { return fail("打开图片失败: no such file"); }
Result<Reply> some_bytes(const Args&, CommandContext&) { return Reply{shell::Bytes{0xFF, 0xD8}}; }

// One dispatcher with a command for each way of running. The members are built in the order they
// stand, so the state and the runtime have to come before the dispatcher that is given them.
class DispatcherTest : public ::testing::Test {
 protected:
  AppState app;
  shell::TaskRuntime runtime{{2, 4}};
  // Only lane_echo has a function that reads from the arguments whether the user waits for the
  // call; an absent waited counts as false.
  Dispatcher dispatcher{{{"sync_echo", Runs::OnEventLoop, echo_name},
                         {"task_echo", Runs::InTask, echo_name},
                         {"blocking_echo", Runs::OnBlockingPool, echo_name},
                         {"fails", Runs::InTask, always_fails},
                         {"bytes", Runs::OnBlockingPool, some_bytes},
                         {"lane_echo", Runs::OnBlockingLane, echo_name,
                          [](const Args& args) { return args.optional<bool>("waited").value().value_or(false); }}},
                        app, ShellServices{}, runtime};
  Answers answers;

  // The calls are kept, as the shell keeps a call it must still answer itself.
  std::vector<shell::Invocation> calls;
  // Gives back whether the name was handled, not whether the command succeeded. The reference
  // passed to dispatch is good until the next push_back, which may move the kept calls.
  bool call(const std::string& command, json args) {
    calls.push_back({command, std::move(args), answers.responder()});
    return dispatcher.dispatch(calls.back());
  }
};

TEST_F(DispatcherTest, UnknownOrMiscasedNamesAreNotHandled) {
  // Differs from a known command in its first letter's case alone.
  EXPECT_FALSE(call("Sync_echo", {{"name", "a"}}));
  EXPECT_FALSE(call("nope", json::object()));
  // Not handled means not answered here: the shell answers with its not-found text.
  EXPECT_EQ(answers.count(), 0u);
}

TEST_F(DispatcherTest, EveryCallIsAnsweredExactlyOnceWhereverItRuns) {
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) {
    for (const char* command : {"sync_echo", "task_echo", "blocking_echo"}) {
      EXPECT_TRUE(call(command, {{"name", std::to_string(i)}}));
    }
    EXPECT_TRUE(call("task_echo", json::object()));  // invalid arguments: answered, body not run
    EXPECT_TRUE(call("fails", json::object()));
  }
  // Waiting catches a lost answer; shutting down and then comparing the exact count catches a
  // second one. Five calls in each of 50 rounds make 250 answers: 150 resolved, 50 with invalid
  // arguments and 50 failed.
  answers.wait_for(kRounds * 5);
  runtime.shutdown();
  ASSERT_EQ(answers.count(), kRounds * 5u);
  size_t resolved = 0, invalid = 0, failed = 0;
  for (size_t i = 0; i < answers.count(); ++i) {
    const shell::Answer answer = answers.at(i);
    if (std::holds_alternative<shell::JsonText>(answer)) ++resolved;
    if (const auto* rejection = std::get_if<shell::Rejection>(&answer)) {
      if (rejection->text.starts_with("invalid args `name` for command `task_echo`")) ++invalid;
      if (rejection->text == "打开图片失败: no such file") ++failed;
    }
  }
  EXPECT_EQ(resolved, kRounds * 3u);
  EXPECT_EQ(invalid, size_t{kRounds});
  EXPECT_EQ(failed, size_t{kRounds});
}

TEST_F(DispatcherTest, SyncRunsOnTheCallingThreadAndTheOthersDoNot) {
  call("sync_echo", {{"name", "here"}});
  // No wait comes before this count, so the answer must have been given before dispatch returned.
  ASSERT_EQ(answers.count(), 1u) << "a synchronous command answers inside the dispatcher";
  EXPECT_EQ(answers.thread_at(0), std::this_thread::get_id());
  call("task_echo", {{"name", "a"}});
  call("blocking_echo", {{"name", "b"}});
  answers.wait_for(3);
  // The two answers may come in either order, which does not matter here: both must come from
  // another thread.
  EXPECT_NE(answers.thread_at(1), std::this_thread::get_id());
  EXPECT_NE(answers.thread_at(2), std::this_thread::get_id());
}

TEST_F(DispatcherTest, BytesTravelAsBytes) {
  call("bytes", json::object());
  answers.wait_for(1);
  const shell::Answer answer = answers.at(0);
  // The reply has to stay in its binary form; a JSON array of the numbers 255 and 216 would not
  // pass.
  ASSERT_TRUE(std::holds_alternative<shell::Bytes>(answer));
  EXPECT_EQ(std::get<shell::Bytes>(answer), (shell::Bytes{0xFF, 0xD8}));
}

TEST_F(DispatcherTest, ACallAfterShutdownIsRejectedNotLost) {
  runtime.shutdown();
  // Still true, since the command is known. The rejection is there without any waiting, as no
  // thread is left to deliver it later.
  EXPECT_TRUE(call("blocking_echo", {{"name", "late"}}));
  ASSERT_EQ(answers.count(), 1u);
  EXPECT_TRUE(std::holds_alternative<shell::Rejection>(answers.at(0)));
}

// A call its command's test finds waited for is answered through the channel that carries it ahead.
TEST_F(DispatcherTest, ACallTheUserWaitsForIsAnsweredAhead) {
  EXPECT_TRUE(call("lane_echo", {{"name", "waited"}, {"waited", true}}));
  // Waiting after each call keeps the answers in the order of the calls, so an index below stands
  // for one known call.
  answers.wait_for(1);
  EXPECT_TRUE(call("lane_echo", {{"name", "filler"}, {"waited", false}}));
  answers.wait_for(2);
  EXPECT_TRUE(call("blocking_echo", {{"name", "other"}}));
  answers.wait_for(3);
  EXPECT_TRUE(answers.ahead_at(0));
  EXPECT_FALSE(answers.ahead_at(1));
  EXPECT_FALSE(answers.ahead_at(2));
}

// Waits until the test opens it: holds the blocking pool's threads.
struct PoolGate {
  // Guards both flags; changed tells of either one, so each waiter checks the flag it needs.
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};
PoolGate pool_gate;

Result<Reply> wait_for_gate(const Args&, CommandContext&) {
  std::unique_lock lock(pool_gate.lock);
  // Set before the wait, so the test can tell that the thread is taken. The wait lets go of the
  // lock, which the test needs to read this flag and to open the gate.
  pool_gate.entered = true;
  pool_gate.changed.notify_all();
  pool_gate.changed.wait(lock, [] { return pool_gate.open; });
  return Reply{json(nullptr)};
}

// The picture stepped to makes the requests about the one stepped past stale: not started yet, they
// are answered at once with the text that says so, and only those about the newest one run.
TEST_F(DispatcherTest, ACallTheUserWaitsForMakesTheOlderOneAboutAnotherPathStale) {
  // With a single thread, the held call keeps all later ones in the queue until the gate opens.
  shell::TaskRuntime pool{{1, 1}};
  Dispatcher pictures{{{"hold", Runs::OnBlockingPool, wait_for_gate},
                       {"picture", Runs::OnBlockingLane, echo_name, [](const Args& args) { return args.optional<bool>("waited").value().value_or(false); }, true},
                       {"facts", Runs::OnBlockingPool, echo_name, nullptr, true}},
                      app, ShellServices{}, pool};
  const auto ask = [&](const std::string& command, json args) {
    calls.push_back({command, std::move(args), answers.responder()});
    pictures.dispatch(calls.back());
  };
  ask("hold", json::object());
  {
    // Until the hold has started, a later call could get the thread first and run before anything
    // made it stale.
    std::unique_lock lock(pool_gate.lock);
    pool_gate.changed.wait(lock, [] { return pool_gate.entered; });
  }
  // The fourth call is waited for and names b.jpg, so both queued calls about a.jpg, the path
  // waited for before it, become stale. The call about c.jpg was never waited for and keeps its
  // place, though its path differs too.
  ask("picture", {{"name", "stepped past"}, {"path", "/p/a.jpg"}, {"waited", true}});
  ask("facts", {{"name", "facts of the one stepped past"}, {"path", "/p/a.jpg"}});
  ask("picture", {{"name", "a cell, not the picture on screen"}, {"path", "/p/c.jpg"}});
  ask("picture", {{"name", "on screen"}, {"path", "/p/b.jpg"}, {"waited", true}});
  // The gate is still shut, so these two answers cannot have come from bodies run on the pool.
  answers.wait_for(2);
  for (size_t i = 0; i < 2; ++i) {
    const shell::Answer stale = answers.at(i);
    ASSERT_TRUE(std::holds_alternative<shell::Rejection>(stale));
    EXPECT_EQ(std::get<shell::Rejection>(stale).text, SUPERSEDED_TEXT);
  }
  {
    // Changed under the lock, so that the waiter cannot miss it between checking the flag and
    // going to sleep.
    std::scoped_lock lock(pool_gate.lock);
    pool_gate.open = true;
  }
  pool_gate.changed.notify_all();
  answers.wait_for(5);
  pool.shutdown();
  // Two stale calls, the hold and two pictures. Index 2 is the hold's null, and b.jpg comes before
  // c.jpg although it was asked for later.
  ASSERT_EQ(answers.count(), 5u);
  // After the hold's, on the one thread: the picture waited for first.
  for (const auto& [i, text] : {std::pair{3, "\"on screen\""}, std::pair{4, "\"a cell, not the picture on screen\""}}) {
    const shell::Answer answer = answers.at(i);
    ASSERT_TRUE(std::holds_alternative<shell::JsonText>(answer));
    EXPECT_EQ(std::get<shell::JsonText>(answer).text, text);
  }
}

// Fails once its call is called off, or at once when not asked to wait for that.
std::atomic<int> waiting_for_call_off{0};
// Both ways out give the same failure, so a different text in an answer can only come from the
// dispatcher.
Result<Reply> fails_once_called_off(const Args& args, CommandContext&) {
  if (args.optional<bool>("wait").value().value_or(false)) {
    // Tells the test that the body is running, so the next call meets a running call and not a
    // queued one.
    ++waiting_for_call_off;
    while (!work_called_off()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fail("打开图片失败: stopped");
}

// A call already running when the user steps on is called off: the failure that follows is no
// failure of its picture, so it is answered with the text that says it was replaced.
TEST_F(DispatcherTest, ARunningCallThatIsCalledOffIsAnsweredAsReplaced) {
  Dispatcher pictures{{{"picture", Runs::OnBlockingLane, fails_once_called_off,
                        [](const Args& args) { return args.optional<bool>("waited").value().value_or(false); }, true}},
                      app, ShellServices{}, runtime};
  const auto ask = [&](json args) {
    calls.push_back({"picture", std::move(args), answers.responder()});
    pictures.dispatch(calls.back());
  };
  ask({{"path", "/p/a.jpg"}, {"waited", true}, {"wait", true}});
  while (waiting_for_call_off.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Has no wait, so it fails at once. Nothing replaced it, and its own error text must come
  // through unchanged.
  ask({{"path", "/p/b.jpg"}, {"waited", true}});
  answers.wait_for(2);
  std::vector<std::string> texts;
  for (size_t i = 0; i < 2; ++i) texts.push_back(std::get<shell::Rejection>(answers.at(i)).text);
  // The two calls may be answered in either order. Sorting removes that, and the expected list is
  // written in sorted order as well.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{SUPERSEDED_TEXT, "打开图片失败: stopped"}));
}

}  // namespace
}  // namespace tovrel
