// The last full-size plug-in decode, kept (ImageState::LAST_DECODE) so that a full-resolution view
// opened right after the display file costs no second plug-in run. The RAW and FFmpeg roads fill it;
// display work empties it once the work it served is done, so the full-size picture does not stay
// in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/pixels/decoded_image.h"

namespace tovrel {

struct LastDecode {
  std::filesystem::path path;  // canonical, or as given when it cannot be resolved
  std::int64_t modified = 0;   // the file's last-write time as the file system reports it
  std::uint64_t size = 0;
  bool bright_native = false;  // the brightness mode the picture was rendered in
  SharedImage image;
};

struct ImageState;

// The memo's picture when path, last-write time and size match and it was rendered in the current
// brightness mode; else null.
SharedImage lookup_last_decode(const ImageState& image, const std::filesystem::path& path, std::int64_t modified,
                               std::uint64_t size);

// Replaces the memo; the picture it held is released after the lock.
void remember_last_decode(ImageState& image, LastDecode decode);

// Empties the memo. The picture is released after the lock, so a reader is never kept waiting on
// the free of a large buffer.
void clear_last_decode(ImageState& image);

}  // namespace tovrel
