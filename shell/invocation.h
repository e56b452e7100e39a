// One call from the page and the channel for its single answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace tovrel::shell {

using Bytes = std::vector<std::uint8_t>;

// What a call is answered with: a JSON value (or one already written as JSON text), bytes (they
// reach the page as a Uint8Array), or a rejection text the page's promise rejects with.
struct Rejection {
  std::string text;
};
struct JsonText {
  std::string text;  // one complete JSON value
};
using Answer = std::variant<nlohmann::json, JsonText, Bytes, Rejection>;

// Answers a call exactly once, from any thread; the shell carries the answer to the page on the
// event-loop thread. Later answers are dropped. A responder that is dropped unanswered rejects the
// call, so the page never waits forever on a lost answer.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;
  // `ahead`: the answer is one the user waits for on an empty screen, to be carried before others.
  using RankedDeliver = std::function<void(Answer, bool ahead)>;

  Responder() = default;
  explicit Responder(Deliver deliver);
  explicit Responder(RankedDeliver deliver);

  // Marks the answer, whenever it comes, as one to carry ahead of the answers already on their way.
  void put_ahead() const;
  void answer(Answer answer) const;
  void resolve(nlohmann::json value) const { answer(std::move(value)); }
  void reject(std::string text) const { answer(Rejection{std::move(text)}); }
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  Responder responder;
};

// The shell's own rejection texts.
std::string command_not_found_text(const std::string& command);
std::string command_not_allowed_text(const std::string& command);

}  // namespace tovrel::shell
