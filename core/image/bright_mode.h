// The RAW brightness mode: native renderings when true, brightness aligned with the embedded preview
// when false. Written by start-up and the settings commands, read by the decoding threads; a rendering
// already under way may use either value.
#pragma once

#include <atomic>

namespace tovrel {

inline std::atomic<bool> BRIGHT_NATIVE{false};

}  // namespace tovrel
