// Writing a file into the cache: bytes to a temporary name beside the target, then a rename, so no
// reader ever sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tovrel {

// The longest file name the cache's file system takes (NAME_MAX of ext4, XFS, Btrfs, tmpfs).
inline constexpr std::size_t FILE_NAME_LIMIT = 255;

// `head` + `tail` as one file name, `head` cut at a UTF-8 character boundary when the whole would
// exceed FILE_NAME_LIMIT bytes. The tail (keys, process id, extension) is what makes the name unique
// and is never cut.
std::string fit_file_name(std::string_view head, std::string_view tail);

// "{pid}-{n}" with n counting up in this process: threads of one process writing the same target
// at once (one picture at two display sizes, or a view conversion racing a display request) never
// share a temporary file, which would let one rename the other's half-written bytes into place.
std::string temporary_tag();

// The temporary name most cache files are written through: the target's own name followed by
// ".tmp" and temporary_tag(), in the target's folder.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Writes `bytes` to `temporary`, then renames it onto `target`. On any failure the temporary file is
// removed. A failed rename still counts as success when `target` exists as a regular file (another
// writer put the same content there first); otherwise the error is the system's description.
Status write_cache_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::span<const std::uint8_t> bytes);

// A regular file, links followed.
bool regular_file_exists(const std::filesystem::path& path);

// A picture the cache wrote is whole: a JPEG from its start-of-image to its end-of-image marker
// (ITU-T T.81, B.2.1), a PNG from its signature to its IEND chunk (PNG 3rd edition, 5.2 and 11.2.5).
// An empty or damaged one (a full disk, a file system that lost blocks, a hand that edited it) is
// made again rather than served.
bool is_whole_cache_picture(std::span<const std::uint8_t> bytes);
// The same for a regular file, from its first and last bytes.
bool is_whole_cache_picture(const std::filesystem::path& path);

}  // namespace tovrel
