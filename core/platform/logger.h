// The application log (logs/app.log with one rotated predecessor) and the panic hook.
// The logger never fails its caller: every problem inside it is swallowed.
#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tovrel {

// Points the log at a folder; set once by start-up, later attempts are ignored.
void set_log_dir(const std::filesystem::path& dir);

void write_log(std::string_view level, std::string_view target, std::string_view message);

// "[2025-03-07 21:04:05] [INFO] [tovrel] message\n"
std::string format_log_line(std::string_view local_time, std::string_view level, std::string_view target,
                            std::string_view message);

// Past this size app.log is renamed to app.log.1 before the next line is written.
inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 1'048'576;

struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;
};

// "panicked at file:line:column" and, when the fault carries a text, ":\n" and that text.
std::string panic_message(const PanicInfo& info);

// Installs the hook that logs internal faults, keeping the previous handler for chaining; also routes
// uncaught exceptions (std::terminate) through it.
void install_panic_hook();

// An internal fault: logged by the hook, reported by the previous handler, then the process ends at once.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace tovrel
