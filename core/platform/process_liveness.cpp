/*
 * Turns the boot time and a process's start ticks into a wall-clock start and holds it against the
 * file's last write. The cheap checks on the id come first; both figures are read only when a
 * process may exist.
 */
#include "core/platform/process_liveness.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/file_io.h"
#include "core/platform/proc_stat.h"

namespace tovrel::platform {
namespace {

// /proc/stat gives the boot time in whole seconds, so a start time read from it may be off by one.
constexpr std::chrono::seconds START_TIME_SLACK{2};

// Reads the leading digits and ignores what follows, since the btime value comes with the rest of
// /proc/stat behind it.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> boot_seconds() {
  const Result<std::string> stat = read_file("/proc/stat");
  if (!stat) return std::nullopt;
  // The newline ties the match to the start of a line; the 7 below skips these seven characters.
  const std::size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  return number(std::string_view(*stat).substr(at + 7));
}

// When the process started, in clock ticks since boot.
std::optional<std::uint64_t> start_ticks(pid_t pid) {
  const Result<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::optional<std::string_view> field = proc_stat_field(*stat, 22);
  if (!field) return std::nullopt;
  return number(*field);
}

}  // namespace

bool may_still_run(pid_t pid, std::chrono::system_clock::time_point last_written) {
  // kill takes zero and negative ids as process groups, which would say nothing about one process.
  if (pid <= 0) return false;
  // Signal 0 only probes. EPERM means that the process exists, so ESRCH alone settles it.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const std::optional<std::uint64_t> boot = boot_seconds();
  const std::optional<std::uint64_t> ticks = start_ticks(pid);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!boot || !ticks || ticks_per_second <= 0) return true;
  // Multiplying before dividing keeps the fraction: 250 ticks at 100 per second give 2500 ms.
  const auto started = std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
                       std::chrono::milliseconds(*ticks * 1000 / static_cast<std::uint64_t>(ticks_per_second));
  return started <= last_written + START_TIME_SLACK;
}

}  // namespace tovrel::platform
