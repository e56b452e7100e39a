// The modes of the one executable and the options that shape a process rather than the page,
// chosen at process entry from the command line. The launch options the page sees are parsed
// later, by parse_launch_args.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrel {

enum class ProcessMode {
  Application,  // the window; forks the limited decode helper before its first thread
  ApplyUpdate,  // the apply-update helper: replaces the program and starts it, with no window or log
};

struct ModeEntry {
  ProcessMode mode;
  std::string_view argument;  // selects the mode anywhere on the command line, also as another option's value
};

inline constexpr ModeEntry PROCESS_MODES[] = {
    {ProcessMode::ApplyUpdate, "--apply-update"},
};

// Lets WebKitWebDriver drive the window (the end-to-end tests).
inline constexpr std::string_view AUTOMATION_OPTION = "--automation";

// The first mode whose argument the command line holds, else the application.
ProcessMode choose_process_mode(const std::vector<std::string>& args);

}  // namespace tovrel
