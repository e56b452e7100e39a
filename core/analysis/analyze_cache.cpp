/*
 * Keeps the parsed items of analyze.json in memory and decides by the file's identity whether they
 * still stand for what is on disk. Loading compares that identity and parses again on a
 * difference; saving replaces the file and records the identity of the new one. Pruning takes the
 * keys apart again to compare them with the pictures on disk. Nothing here locks, so callers must
 * keep load, changes and save from overlapping.
 */
#include "core/analysis/analyze_cache.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <limits>

#include "core/platform/file_io.h"
#include "core/platform/logger.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FILE_NAME = "analyze.json";
constexpr std::string_view TEMPORARY_NAME = "analyze.json.tmp";

std::optional<CacheFileIdentity> identity_of(const fs::path& file) {
  struct stat meta {};
  if (::stat(file.c_str(), &meta) != 0) return std::nullopt;
  return CacheFileIdentity{static_cast<std::uint64_t>(meta.st_dev), static_cast<std::uint64_t>(meta.st_ino),
                           static_cast<std::uint64_t>(meta.st_size),
                           std::int64_t{meta.st_mtim.tv_sec} * 1'000'000'000 + meta.st_mtim.tv_nsec};
}

json parsed_items(const fs::path& file) {
  const Result<std::string> text = platform::read_file(file);
  if (!text) return json::object();
  // The last argument turns exceptions off: bad JSON gives a discarded value, which is not an
  // object and so ends as an empty cache.
  json parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return json::object();
  const auto rev = parsed.find("rev");
  const auto items = parsed.find("items");
  const bool is_rev = rev != parsed.end() && rev->is_number_integer() && rev->get<std::int64_t>() == ANALYZE_CACHE_REV;
  if (!is_rev || items == parsed.end() || !items->is_object()) return json::object();
  return std::move(*items);
}

// An unsigned decimal with an optional "+"; anything else, an overflow too, reads as 0.
std::uint64_t key_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // "+12" reads as 12, "12x" and "++1" as 0.
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// Split from the right, because a path may itself contain a bar: "/a|b.jpg|120|1700" gives the
// path "/a|b.jpg", size 120 and time 1700. A bar at position 0 is refused before the subtraction
// below could wrap.
bool is_still_current(const std::string& key) {
  const std::size_t mtime_bar = key.rfind('|');
  if (mtime_bar == std::string::npos || mtime_bar == 0) return false;
  const std::size_t size_bar = key.rfind('|', mtime_bar - 1);
  if (size_bar == std::string::npos) return false;
  const std::string path = key.substr(0, size_bar);
  struct stat meta {};
  if (::stat(path.c_str(), &meta) != 0) return false;
  // Whole seconds, as the key is compared; a time before 1970 becomes the largest 64-bit value.
  const std::uint64_t mtime = meta.st_mtim.tv_sec < 0 ? std::numeric_limits<std::uint64_t>::max()
                                                      : static_cast<std::uint64_t>(meta.st_mtim.tv_sec);
  const std::string_view view(key);
  return key_number(view.substr(size_bar + 1, mtime_bar - size_bar - 1)) == static_cast<std::uint64_t>(meta.st_size) &&
         key_number(view.substr(mtime_bar + 1)) == mtime;
}

}  // namespace

std::string analyze_cache_key(std::string_view path, std::uint64_t size, std::uint64_t mtime) {
  return fmt::format("{}|{}|{}", path, size, mtime);
}

json& AnalyzeCache::load(const fs::path& data_root) {
  const fs::path file = data_root / FILE_NAME;
  // Taken before the file is read: if the file is replaced in between, the older identity is
  // recorded, and the next load sees a difference and reads again.
  const std::optional<CacheFileIdentity> identity = identity_of(file);
  // An empty `loaded_from_` means that memory is tied to no file, so it never counts as a match,
  // not even when the file is missing too.
  if (loaded_from_ && identity == loaded_from_ && data_root == loaded_root_) return items_;
  items_ = identity ? parsed_items(file) : json::object();
  loaded_from_ = identity;
  loaded_root_ = data_root;
  return items_;
}

void AnalyzeCache::save(const fs::path& data_root) {
  const fs::path file = data_root / FILE_NAME;
  const std::optional<platform::ReplaceFailure> failed =
      platform::replace_file(file, data_root / TEMPORARY_NAME, analyze_cache_text(items_), platform::Durability::Plain);
  if (failed) {
    write_log("ERROR", "tovrel", fmt::format("分析缓存写入失败（不影响本批结果）: {}", failed->detail));
    // Memory now holds items that the file lacks; forgetting the identity makes the next load go
    // back to the file.
    loaded_from_.reset();
    return;
  }
  // The replaced file has a new identity; without recording it the next load would parse what was
  // just written.
  loaded_from_ = identity_of(file);
  loaded_root_ = data_root;
}

void prune_analyze_cache(json& items) {
  for (auto entry = items.begin(); entry != items.end();) {
    // erase invalidates the iterator and returns the following one, so the loop header must not
    // advance it. Each well-formed key costs one stat call.
    entry = is_still_current(entry.key()) ? std::next(entry) : items.erase(entry);
  }
}

std::string analyze_cache_text(const json& items) {
  // Doubled braces are fmt's escape for literal ones; an empty cache gives {"items":{},"rev":3},
  // which parsed_items accepts.
  return fmt::format("{{\"items\":{},\"rev\":{}}}", dump_json(items), ANALYZE_CACHE_REV);
}

}  // namespace tovrel
