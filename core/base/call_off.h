// Work that is called off once nobody wants its result any more. A scope gives its thread the test
// of whether the work is still wanted; the long waits inside the work (a plug-in's run) ask it and
// end early, so a stale rendering does not keep every core busy while the user looks at another
// picture. Work run outside any scope is never called off.
#pragma once

#include <functional>
#include <string_view>

namespace tovrel {

class CallOffScope {
 public:
  // `called_off` is asked from this thread only, while the scope lives.
  explicit CallOffScope(std::function<bool()> called_off);
  ~CallOffScope();
  CallOffScope(const CallOffScope&) = delete;
  CallOffScope& operator=(const CallOffScope&) = delete;

 private:
  std::function<bool()> called_off_;
  const CallOffScope* outer_;

  friend bool work_called_off();
};

// The failure of work that ended because it was called off.
inline constexpr std::string_view CALLED_OFF_TEXT = "已停止：不再需要它的结果";

// Whether the calling thread's work, or any work its scope is nested in, has been called off.
bool work_called_off();

}  // namespace tovrel
