/*
 * Searches all arguments for one table entry at a time, so table order outranks argument order.
 */
#include "app/startup/process_modes.h"

#include <algorithm>

namespace tovrel {

ProcessMode choose_process_mode(const std::vector<std::string>& args) {
  for (const ModeEntry& entry : PROCESS_MODES) {
    if (std::ranges::find(args, entry.argument) != args.end()) return entry.mode;
  }
  return ProcessMode::Application;
}

}  // namespace tovrel
