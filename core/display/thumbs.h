// Thumbnails: a small JPEG of a picture whose long side is exactly the size asked for, made from the
// cheapest source there is and kept in the cache root's "thumbs" folder by the file's identity and
// the size. The folder has its own size limit, checked every 256 thumbnails or 64 MiB encoded.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tovrel {

using ThumbnailBytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t DEFAULT_THUMB_SIZE = 400;
inline constexpr int THUMB_JPEG_QUALITY = 85;

// A JPEG frame header keeps each side in 16 bits (ITU-T T.81, B.2.2). A larger size is refused
// before anything is decoded or scaled: enlarging to it could take gigabytes only to fail in the encoder.
inline constexpr std::uint32_t MAX_THUMB_SIZE = 65535;

// The folder check runs after the 256th thumbnail (PipelineState::thumb_write_counter's previous
// value has low byte 255) or once 64 MiB have been encoded since the last check
// (PipelineState::thumb_bytes_counter), and cuts a folder over 256 MiB to 192 MiB.
inline constexpr std::uint64_t THUMB_CHECK_BYTES = 67'108'864;
inline constexpr std::uint64_t THUMB_FOLDER_LIMIT = 268'435'456;
inline constexpr std::uint64_t THUMB_FOLDER_TARGET = 201'326'592;

struct CacheState;
struct PipelineState;
class Picture;

// The cache root's "thumbs" folder (not created here).
std::filesystem::path thumbs_dir(const CacheState& cache);

// The thumbnail's JPEG bytes: from the thumbs folder when it holds them (touched, so they count as
// recently used), else decoded, scaled to fit max × max (enlarging small pictures), encoded at
// quality 85 and stored; the state's thumbnail counters pace the folder check. Errors are the texts
// the page shows.
Result<ThumbnailBytes> make_thumbnail(PipelineState& state, Picture& picture, std::uint32_t max);
Result<ThumbnailBytes> make_thumbnail(PipelineState& state, const std::filesystem::path& file, std::uint32_t max);

// Deletes the oldest thumbnails while the folder holds more than its limit.
void prune_thumb_cache(const CacheState& cache);

}  // namespace tovrel
