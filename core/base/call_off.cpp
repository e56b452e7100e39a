/*
 * Live scopes form a per-thread list linked through outer_, so they must end in reverse order on
 * their own thread.
 */
#include "core/base/call_off.h"

#include <utility>

namespace tovrel {
namespace {

thread_local const CallOffScope* innermost = nullptr;

}  // namespace

CallOffScope::CallOffScope(std::function<bool()> called_off) : called_off_(std::move(called_off)), outer_(innermost) {
  innermost = this;
}

CallOffScope::~CallOffScope() { innermost = outer_; }

bool work_called_off() {
  for (const CallOffScope* scope = innermost; scope != nullptr; scope = scope->outer_) {
    // An empty test counts as still wanted.
    if (scope->called_off_ && scope->called_off_()) return true;
  }
  return false;
}

}  // namespace tovrel
