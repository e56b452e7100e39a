// The content fingerprint that names a picture whatever its name or folder, and the file identity
// text under which the flags index caches fingerprints already computed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/flags/flag_query.h"
#include "core/base/result.h"

namespace tovrel {

// Files up to this size are hashed whole; larger ones by three samples of FINGERPRINT_CHUNK bytes.
inline constexpr std::uint64_t FINGERPRINT_WHOLE_LIMIT = 0xC0000;  // 786432
inline constexpr std::uint64_t FINGERPRINT_CHUNK = 0x40000;        // 262144

struct SizeMtime {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;  // last write, nanoseconds since 1970; 0 before 1970

  bool operator==(const SizeMtime&) const = default;
};

// The file's size and last-write time, following symbolic links; nothing when the metadata cannot be read.
std::optional<SizeMtime> file_size_mtime(const std::string& path);

// "path|size|mtime_ns", the path exactly as the page sent it.
std::string file_identity_key(std::string_view path, std::uint64_t size, std::uint64_t mtime_ns);

// Where the three samples of a file larger than FINGERPRINT_WHOLE_LIMIT start.
std::array<std::uint64_t, 3> fingerprint_sample_offsets(std::uint64_t size);

// "b3:" and 32 hex digits: BLAKE3 over the size as 8 little-endian bytes, then the whole file or its
// three samples. Errors: "打开失败: …" (a folder, FIFO or device among them), "读取失败: …", "定位失败: …".
Result<std::string> file_fingerprint(const std::string& path);

// Fills the whole buffer from an absolute offset of an open file.
Status read_chunk_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

struct FingerprintedQuery {
  FlagQuery query;
  std::string fingerprint;
};

// Runs work(0) ... work(count - 1) and returns when all have run, one after another or at once.
using RunEach = std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;

// The fingerprint of each query's file, in list order; the files are hashed through run_each.
std::vector<Result<std::string>> fingerprint_all(const std::vector<FlagQuery>& queries, const RunEach& run_each);

// The queries whose fingerprint could be computed, in list order; each failure is logged and skipped.
std::vector<FingerprintedQuery> fingerprint_pending(const std::vector<FlagQuery>& pending, const RunEach& run_each);

// The log line of a fingerprint that could not be computed.
void log_fingerprint_failure(std::string_view path, std::string_view error);

}  // namespace tovrel
