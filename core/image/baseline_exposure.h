// The DNG tag BaselineExposure (50730, 0xC62A; DNG specification 1.4, chapter 6): how many stops a
// camera's RAW data must be brightened to look right, which the RAW plug-in is told as a multiplier.
#pragma once

#include <filesystem>
#include <optional>

#include "core/decoders/byte_source.h"

namespace tovrel {

// The first value of the primary image's BaselineExposure, a signed or unsigned rational, in stops.
// None when the file or its EXIF data cannot be read, the tag is absent or of another type.
std::optional<double> read_baseline_exposure(ByteSource& source);
std::optional<double> read_baseline_exposure(const std::filesystem::path& file);

}  // namespace tovrel
