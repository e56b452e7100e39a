/*
 * Builds cache keys, written as 16 hex digits of a SipHash-1-3 result, from a file's path, size
 * and modification time. There are two layouts: the file key takes the path run by run with a
 * nanosecond time, while the thumbnail key takes the raw path text, the maximum, 100-nanosecond
 * ticks and the cache version. The display key only adds a suffix to the picture's file key. Field
 * order and width are part of each key, so changing a write orphans entries stored under the old
 * keys.
 */
#include "core/cache/cache_keys.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <bit>

#include "core/cache/cache_records.h"
#include "core/cache/picture.h"
#include "core/image/image_state.h"
#include "core/pixels/image_formats.h"

namespace tovrel {
namespace {

__extension__ typedef unsigned __int128 U128;

// Shifting out the low byte first gives the same key on hosts of either byte order.
void write_le(SipHasher13& hasher, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  hasher.write(bytes);
}

// The file-time epoch of the key: 100-nanosecond ticks since 1601-01-01, as the keys were first
// defined; 11,644,473,600 s lie between that epoch and 1970.
constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;

std::uint64_t file_time_ticks(const struct timespec& time) {
  __extension__ typedef __int128 I128;
  // The 128-bit type keeps the product from overflowing before the final cast. The start of 1970
  // gives 116,444,736,000,000,000 ticks.
  const I128 ticks = (I128{time.tv_sec} + SECONDS_1601_TO_1970) * 10'000'000 + time.tv_nsec / 100;
  return static_cast<std::uint64_t>(ticks);  // as the key's u64 takes it; only far-off times wrap
}

void write_u32(CacheKeyHasher& hasher, std::uint32_t value) {
  const std::array<char, 4> bytes = {static_cast<char>(value), static_cast<char>(value >> 8),
                                     static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  hasher.write_bytes(std::string_view(bytes.data(), bytes.size()));
}

// One tally for the whole process, raised by each finish call. It orders no other data, so relaxed
// access is enough.
std::atomic<std::uint64_t> keys_hashed{0};

}  // namespace

std::uint64_t CacheKeyHasher::finish() const {
  keys_hashed.fetch_add(1, std::memory_order_relaxed);
  return hasher_.finish();
}

std::uint64_t cache_keys_hashed() { return keys_hashed.load(std::memory_order_relaxed); }

void CacheKeyHasher::write_u64(std::uint64_t value) { write_le(hasher_, value); }

void CacheKeyHasher::write_u128(std::uint64_t low, std::uint64_t high) {
  write_le(hasher_, low);
  write_le(hasher_, high);
}

void CacheKeyHasher::write_text(std::string_view text) {
  hasher_.write(text);
  // The byte FF never occurs in UTF-8, so it marks where the text ends: "ab" then "c" differs from
  // "a" then "bc".
  hasher_.write(std::string_view("\xFF", 1));
}

// Feeds the runs between slashes without the slashes, skipping empty runs and any "." after a
// slash, so "a//b", "a/./b" and "a/b/" hash like "a/b". A leading "." and any ".." are kept.
void CacheKeyHasher::write_path(const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  std::uint64_t count = 0;
  std::size_t start = 0;
  bool after_separator = false;
  const auto feed_run = [&](std::size_t end) {
    const std::string_view run = bytes.substr(start, end - start);
    if (run.empty() || (after_separator && run == ".")) return;
    hasher_.write(run);
    // Run lengths go into the count because the runs are fed without a divider; otherwise "ab/c"
    // and "a/bc" would hash alike.
    count = std::rotr(count + run.size(), 2);
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '/') continue;
    feed_run(i);
    start = i + 1;
    after_separator = true;
  }
  feed_run(bytes.size());
  write_u64(count);
}

std::string key_hex(std::uint64_t hash) { return fmt::format("{:016x}", hash); }

FileIdentity identity_from_stat(std::uint64_t size, std::int64_t seconds, std::int64_t nanoseconds) {
  FileIdentity identity{size, 0, 0};
  // Times before 1970 all count as zero, so such files are told apart by path and size alone.
  if (seconds < 0) return identity;
  const U128 total = U128(static_cast<std::uint64_t>(seconds)) * 1'000'000'000u + static_cast<std::uint64_t>(nanoseconds);
  identity.modified_ns_low = static_cast<std::uint64_t>(total);
  identity.modified_ns_high = static_cast<std::uint64_t>(total >> 64);
  return identity;
}

std::string file_cache_key(const std::filesystem::path& file, const FileIdentity& identity) {
  CacheKeyHasher hasher;
  hasher.write_path(file);
  hasher.write_u64(identity.size);
  hasher.write_u128(identity.modified_ns_low, identity.modified_ns_high);
  return key_hex(hasher.finish());
}

std::optional<std::string> display_cache_key(const ImageState& image, const Picture& picture) {
  std::optional<std::string> key = picture.file_key();
  // The brightness setting marks only raw pictures; others keep one key in both modes.
  if (key && picture.is_raw()) *key += image.BRIGHT_NATIVE.load() ? "bn" : "ba";
  return key;
}

std::string thumb_cache_key(const std::filesystem::path& file, std::uint32_t max,
                            const std::optional<struct stat>& metadata, bool native_brightness) {
  CacheKeyHasher hasher;
  hasher.write_text(file.native());
  write_u32(hasher, max);
  // Without metadata the size and time are left out, and the key no longer follows changes to the
  // file.
  if (metadata) {
    hasher.write_u64(static_cast<std::uint64_t>(metadata->st_size));
    hasher.write_u64(1);
    hasher.write_u64(file_time_ticks(metadata->st_mtim));
  }
  hasher.write_u64(CACHE_VERSION);
  hasher.write_text(is_raw(file) ? (native_brightness ? "bn" : "ba") : "");
  return key_hex(hasher.finish());
}

}  // namespace tovrel
