// Local date and time as text.
#pragma once

#include <chrono>
#include <string>

namespace tovrel {

using SystemTime = std::chrono::system_clock::time_point;

// strftime-style formatting in the local time zone, e.g. "%Y-%m-%d %H:%M:%S".
std::string format_local_time(SystemTime when, const char* pattern);

// RFC 3339 in the local time zone with its numeric offset (never "Z"), e.g.
// "2025-03-07T21:04:05.123456789+08:00"; the fraction has 3, 6 or 9 digits and is left out when zero.
std::string rfc3339_local(SystemTime when);

}  // namespace tovrel
