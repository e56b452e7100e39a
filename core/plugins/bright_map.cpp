/*
 * Keeps a map of numbers in memory, filled from a JSON file on first use, and rewrites the whole
 * file when a value changes noticeably. Lookups and changes share lock_, while the file is written
 * under write_lock_ alone, so a slow disk does not hold up readers.
 */
#include "core/plugins/bright_map.h"

#include <fmt/format.h>

#include <cmath>
#include <span>

#include "core/base/json_io.h"
#include "core/cache/cache_write.h"
#include "core/platform/file_io.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// Anything but an object of numbers counts as no map at all.
std::map<std::string, double> read_bright_file(const fs::path& file) {
  // One value that is not a number discards the entries already read too.
  std::map<std::string, double> entries;
  const Result<std::string> text = platform::read_file(file);
  if (!text) return entries;
  const Result<json> parsed = parse_json_strict_sorted(*text);
  if (!parsed || !parsed->is_object()) return entries;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_number()) return {};
    entries[key] = value.get<double>();
  }
  return entries;
}

}  // namespace

// The caller must hold lock_. A failed read leaves an empty map, which counts as loaded and is not
// tried again.
BrightMap::Entries& BrightMap::loaded(const fs::path& file) const {
  if (!entries_) entries_ = read_bright_file(file);
  return *entries_;
}

std::optional<double> BrightMap::exponent_for(const fs::path& file, const std::string& key) const {
  std::scoped_lock lock(lock_);
  const Entries& entries = loaded(file);
  const auto found = entries.find(key);
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

void BrightMap::record(const fs::path& file, const std::string& key, double exponent) {
  std::string snapshot;
  std::uint64_t number = 0;
  {
    std::scoped_lock lock(lock_);
    Entries& entries = loaded(file);
    const auto stored = entries.find(key);
    const double previous = stored == entries.end() ? 0.0 : stored->second;
    // A key with no stored value counts as 0.0, so a first exponent of 0.0005 is not stored.
    if (std::abs(previous - exponent) <= BRIGHT_MAP_TOLERANCE) return;
    entries[key] = exponent;
    json object = json::object();
    for (const auto& [name, value] : entries) object[name] = value;
    snapshot = dump_json(object);
    number = ++snapshots_taken_;
  }
  std::scoped_lock writing(write_lock_);
  if (number < newest_written_) return;
  const fs::path temporary = fs::path(file).concat(fmt::format(".{}.tmp", BRIGHT_TMP_SEQ.fetch_add(1)));
  const auto bytes = std::as_bytes(std::span(snapshot));
  if (write_cache_file(file, temporary,
                       {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
    // Raised only after a successful write, so a failed snapshot does not block an older one still
    // waiting.
    newest_written_ = number;
  }
}

}  // namespace tovrel
