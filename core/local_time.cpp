/*
 * Turns a system-clock instant into text in the machine's local time zone, by a strftime pattern
 * or as an RFC 3339 stamp with nanoseconds and UTC offset.
 */
#include "core/local_time.h"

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

}  // namespace

std::string format_local_time(SystemTime when, const char* pattern) {
  const std::tm parts = local_tm(when);
  char buffer[128];
  // strftime returns 0 when the text and its terminator do not fit the 128 bytes, and the result
  // is then an empty string.
  const size_t length = std::strftime(buffer, sizeof buffer, pattern, &parts);
  return std::string(buffer, length);
}

std::string rfc3339_local(SystemTime when) {
  using namespace std::chrono;
  const std::tm parts = local_tm(when);
  const auto since_epoch = when.time_since_epoch();
  const auto nanos = duration_cast<nanoseconds>(since_epoch - floor<seconds>(since_epoch)).count();
  const long offset_minutes = parts.tm_gmtoff / 60;
  const char sign = offset_minutes < 0 ? '-' : '+';
  // The sign is printed apart from the digits: −210 minutes becomes "-", 3 and 30, so "-03:30".
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{}.{:09d}{}{:02d}:{:02d}", format_local_time(when, "%Y-%m-%dT%H:%M:%S"), nanos, sign,
                     magnitude / 60, magnitude % 60);
}

}  // namespace tovrel
