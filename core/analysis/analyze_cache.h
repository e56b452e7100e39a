// analyze.json in the data root: the screening figures of every picture analysed, keyed by path,
// size and modification time, so that a folder analysed once is answered from the file next time.
// The parsed content stays in memory while the file is unchanged, so a batch of 40 does not re-read
// a cache of many thousand entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_io.h"

namespace tovrel {

inline constexpr int ANALYZE_CACHE_REV = 3;

// "{path}|{size}|{mtime}" with the numbers as the page sent them.
std::string analyze_cache_key(std::string_view path, std::uint64_t size, std::uint64_t mtime);

// What is known of analyze.json when it was last read or written; a file with another identity
// has been changed by someone else and is read again.
struct CacheFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const CacheFileIdentity&) const = default;
};

class AnalyzeCache {
 public:
  // The items of the data root's analyze.json: those in memory when the file is the one they came
  // from, else read again; empty when the file is missing, unreadable, not JSON, of another rev,
  // or its "items" is not an object.
  json& load(const std::filesystem::path& data_root);

  // Writes the items to analyze.json.tmp and renames that onto analyze.json; a failure is logged
  // ("分析缓存写入失败（不影响本批结果）: {}") and the memory forgets the file.
  void save(const std::filesystem::path& data_root);

  json& items() { return items_; }

 private:
  json items_ = json::object();
  std::optional<CacheFileIdentity> loaded_from_;
  std::filesystem::path loaded_root_;
};

// Removes every entry whose picture no longer has the size and modification time of its key, and
// every entry whose key is not of the key's form.
void prune_analyze_cache(json& items);

// The compact file text: {"items":{…},"rev":3}.
std::string analyze_cache_text(const json& items);

}  // namespace tovrel
