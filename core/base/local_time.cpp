#include "core/base/local_time.h"

#include <fmt/format.h>

#include <ctime>

namespace tovrel {
namespace {

std::tm local_tm(SystemTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// RFC 3339, section 5.6 (time-secfrac): none for a whole second, else the fewest of 3, 6 or 9
// digits that show the value exactly.
std::string second_fraction(long long nanos) {
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03d}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06d}", nanos / 1'000);
  return fmt::format(".{:09d}", nanos);
}

}  // namespace

std::string format_local_time(SystemTime when, const char* pattern) {
  const std::tm parts = local_tm(when);
  char buffer[128];
  // The patterns are the callers' own constants, never outside text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const size_t length = std::strftime(buffer, sizeof buffer, pattern, &parts);
#pragma GCC diagnostic pop
  return std::string(buffer, length);
}

std::string rfc3339_local(SystemTime when) {
  using namespace std::chrono;
  // Rounded down, so a time before 1970 keeps a positive fraction of the second before it.
  const auto whole = floor<seconds>(when);
  const std::tm parts = local_tm(whole);
  const auto nanos = duration_cast<nanoseconds>(when - whole).count();
  const long offset_minutes = parts.tm_gmtoff / 60;
  const char sign = offset_minutes < 0 ? '-' : '+';
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{}{}{}{:02d}:{:02d}", format_local_time(whole, "%Y-%m-%dT%H:%M:%S"), second_fraction(nanos),
                     sign, magnitude / 60, magnitude % 60);
}

}  // namespace tovrel
