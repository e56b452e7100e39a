/*
 * Delivers one answer per call through a Channel that all copies of a Responder share. The atomic
 * exchange on done lets the first answer through and drops later ones. When the last copy goes
 * unanswered, the Channel's destructor delivers a rejection, on whichever thread that happens.
 */
#include "shell/invocation.h"

namespace tovrel::shell {

struct Responder::Channel {
  explicit Channel(RankedDeliver d) : deliver(std::move(d)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    if (!done.exchange(true)) deliver(Rejection{"the command ended without an answer"}, ahead.load());
  }
  RankedDeliver deliver;
  std::atomic<bool> done{false};
  std::atomic<bool> ahead{false};
};

Responder::Responder(Deliver deliver)
    : Responder(RankedDeliver([deliver = std::move(deliver)](Answer answer, bool) { deliver(std::move(answer)); })) {}

Responder::Responder(RankedDeliver deliver) : channel_(std::make_shared<Channel>(std::move(deliver))) {}

// Takes effect only before the answer, because the flag is read at delivery.
void Responder::put_ahead() const {
  if (channel_) channel_->ahead.store(true);
}

void Responder::answer(Answer answer) const {
  if (!channel_ || channel_->done.exchange(true)) return;
  channel_->deliver(std::move(answer), channel_->ahead.load());
}

bool Responder::answered() const { return channel_ && channel_->done.load(); }

std::string command_not_found_text(const std::string& command) { return "command " + command + " not found"; }

std::string command_not_allowed_text(const std::string& command) {
  return command + " not allowed: the window's permissions do not grant it";
}

}  // namespace tovrel::shell
