// Cache file names from a file's identity: SipHash-1-3 with both keys zero over the file's path,
// size and last-write time. Only metadata is read, never the content, so a cache hit costs one
// stat; saving the file again gives it new keys, and its old cache files are simply never read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/siphash.h"

namespace tovrel {

// The byte feeds every cache key is built from. Integers go in as their little-endian bytes; a text
// as its bytes followed by the single byte 0xFF, so "ab","c" and "a","bc" differ.
class CacheKeyHasher {
 public:
  void write_bytes(std::string_view bytes) { hasher_.write(bytes); }
  void write_u64(std::uint64_t value);
  // A 128-bit integer given as its two halves.
  void write_u128(std::uint64_t low, std::uint64_t high);
  void write_text(std::string_view text);
  // The path's components without their separators, then a folded count of their lengths, so a
  // path hashes the same however its separators are repeated and with "/./" left out. POSIX paths
  // have no prefix and only "/" separates.
  void write_path(const std::filesystem::path& path);
  std::uint64_t finish() const;

 private:
  SipHasher13 hasher_{0, 0};
};

// How many keys this process has hashed (CacheKeyHasher::finish calls): the benches read it to
// show what one request costs.
std::uint64_t cache_keys_hashed();

// 16 lower-case hex digits, zero-padded.
std::string key_hex(std::uint64_t hash);

// What the keys know of a file: its size and its last-write time in nanoseconds since 1970
// (0 for times before 1970), both read following links.
struct FileIdentity {
  std::uint64_t size = 0;
  std::uint64_t modified_ns_low = 0;
  std::uint64_t modified_ns_high = 0;
};

// Nanoseconds since 1970 of a time given in seconds and nanoseconds; before 1970 gives 0.
FileIdentity identity_from_stat(std::uint64_t size, std::int64_t seconds, std::int64_t nanoseconds);

// fkey: path, size (u64) and last-write nanoseconds (u128); a Picture reads them and keeps its key.
std::string file_cache_key(const std::filesystem::path& file, const FileIdentity& identity);

struct ImageState;
class Picture;

// dkey: the fkey, and for RAW files "bn" or "ba" by the brightness mode (ImageState::BRIGHT_NATIVE),
// since the two modes render different pictures.
std::optional<std::string> display_cache_key(const ImageState& image, const Picture& picture);

// tkey: the path as passed, the size, the file's size and last-write time when `metadata` is given
// (links followed), the cache version and, for RAW files, the brightness mode.
std::string thumb_cache_key(const std::filesystem::path& file, std::uint32_t max,
                            const std::optional<struct stat>& metadata, bool native_brightness);

}  // namespace tovrel
