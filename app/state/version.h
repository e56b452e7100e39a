#pragma once

namespace tovrel {

// The program version: the configuration, get_startup and the updater all read this one text.
inline constexpr const char* PROGRAM_VERSION = "1.2.0";

}  // namespace tovrel
