/*
 * Keeps small JSON records that lead from a picture's key to its pixel size or to a prepared
 * display file. Writers and readers build a record's path with the same helpers, so a changed key
 * simply leads to another name. A read goes through parsing, member checks and, for display
 * records, checks of the named file; a failure at any step gives an empty result. Reads also touch
 * what they reuse, which is what the size sweep orders by. The list at the end holds sizes in
 * memory and never goes to disk.
 */
#include "core/cache/cache_records.h"

#include <fmt/format.h>

#include <span>

#include "core/base/json_io.h"
#include "core/cache/cache_keys.h"
#include "core/cache/cache_state.h"
#include "core/cache/cache_write.h"
#include "core/cache/picture.h"
#include "core/image/image_state.h"
#include "core/platform/file_io.h"
#include "core/platform/path_names.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// Records are small and rewritten often; a failed write only costs the work of finding the values again.
void write_record(const fs::path& target, std::string_view text) {
  // The span only views the text, which must stay alive until the write returns. Each call gets
  // its own temporary name, so parallel writers of one record do not mix their bytes.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  (void)write_cache_file(target, temporary_beside(target), bytes);
}

std::optional<ordered_json> read_record(const fs::path& record) {
  auto text = platform::read_file(record);
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// A non-negative JSON integer, taken modulo 2^32 as the records have always been read.
std::optional<std::uint32_t> record_u32(const ordered_json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end()) return std::nullopt;
  // 4294967297 becomes 1 here. Unsigned values are handled first because is_number_integer is true
  // for them too, and one above 2^63 - 1 would turn negative when read as signed.
  if (found->is_number_unsigned()) return static_cast<std::uint32_t>(found->get<std::uint64_t>());
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

// Both members are required. Zero is accepted here; write_dims_cache is the one that refuses to
// store it.
std::optional<SizeRecord> size_record_from(const ordered_json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto w = record_u32(record, "w");
  const auto h = record_u32(record, "h");
  if (!w || !h) return std::nullopt;
  return SizeRecord{*w, *h};
}

// Asking for the path already creates the meta folder, even for a lookup.
fs::path size_record_path(const CacheRoot& root, std::string_view fkey) {
  return join_path(meta_dir(root), fmt::format("dims_{}.json", fkey));
}

// The display size is part of the name, so one picture can have a record for 1920 and another for
// 2560 side by side.
fs::path display_record_path(const CacheRoot& root, std::string_view dkey, std::uint32_t max_long) {
  return join_path(meta_dir(root), fmt::format("disp_{}_{}.json", dkey, max_long));
}

// The error_code overload turns a missing or unreachable file into false instead of an exception.
bool is_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

// Doubled braces are literal ones to fmt: 640 by 480 gives {"w":640,"h":480}.
std::string size_record_text(const SizeRecord& record) { return fmt::format("{{\"w\":{},\"h\":{}}}", record.w, record.h); }

// ordered_json keeps insertion order, so the order of these assignments is the order of the stored
// text.
std::string display_record_text(const DisplayRecord& record) {
  ordered_json object;
  object["file"] = record.file;
  object["h"] = record.h;
  object["prev"] = record.is_preview;
  object["v"] = CACHE_VERSION;
  object["w"] = record.w;
  return dump_json(object);
}

void write_dims_cache(const CacheState& cache, const Picture& picture, std::uint32_t width, std::uint32_t height) {
  // A stored zero would come back later as a hit with an unusable size.
  if (width == 0 || height == 0) return;
  const std::optional<std::string>& fkey = picture.file_key();
  if (!fkey) return;
  write_record(size_record_path(cache.root, *fkey), size_record_text({width, height}));
}

std::optional<SizeRecord> read_dims_cache(const CacheState& cache, const ImageState& image, const Picture& picture) {
  // Without its plug-in the picture cannot be shown, whatever size an earlier run recorded.
  if (plugin_missing_message(picture.kind(), image.plugin_probes)) return std::nullopt;
  const std::optional<std::string>& fkey = picture.file_key();
  if (!fkey) return std::nullopt;
  const fs::path record_path = size_record_path(cache.root, *fkey);
  const auto record = read_record(record_path);
  if (!record) return std::nullopt;
  touch_file(record_path);
  return size_record_from(*record);
}

void write_display_record(const CacheState& cache, const ImageState& image, const Picture& picture,
                          std::uint32_t max_long, std::string_view display_file, std::uint32_t width,
                          std::uint32_t height, bool is_preview) {
  const auto dkey = display_cache_key(image, picture);
  if (!dkey) return;
  // The values follow the member order of DisplayRecord, height before width. Both are 32-bit
  // integers, so swapping them would still compile.
  const DisplayRecord record{std::string(display_file), height, is_preview, width};
  write_record(display_record_path(cache.root, *dkey, max_long), display_record_text(record));
}

std::optional<DisplayRecord> lookup_display_cache(const CacheState& cache, const ImageState& image,
                                                  const Picture& picture, std::uint32_t max_long) {
  const auto dkey = display_cache_key(image, picture);
  if (!dkey) return std::nullopt;
  const fs::path record_path = display_record_path(cache.root, *dkey, max_long);
  const auto record = read_record(record_path);
  if (!record || !record->is_object()) return std::nullopt;
  const auto version = record->find("v");
  const auto named = record->find("file");
  // With version 7 current, a record of version 6 misses even if its display file still exists.
  if (version == record->end() || !version->is_number_integer() ||
      version->get<std::int64_t>() != static_cast<std::int64_t>(CACHE_VERSION)) {
    return std::nullopt;
  }
  if (named == record->end() || !named->is_string()) return std::nullopt;
  const std::string display_file = named->get<std::string>();
  // The sweep deletes records and display files one by one, so a record can outlive the file it
  // names.
  if (!is_regular_file(display_file)) return std::nullopt;
  // The picture itself may be its display file; what the cache wrote must be whole.
  const bool ours = is_inside(display_file, cache.root.path());
  // The check accepts only JPEG and PNG, so it must not be applied to a picture outside the cache,
  // which may have another format.
  if (ours && !is_whole_cache_picture(fs::path(display_file))) return std::nullopt;

  // Record and display file are both made young, since losing either one to the sweep makes the
  // next lookup miss.
  touch_file(record_path);
  // The picture file itself can be its own display file: the user's file keeps its time.
  if (ours) touch_file(display_file);

  const auto w = record_u32(*record, "w");
  const auto h = record_u32(*record, "h");
  if (!w || !h) return std::nullopt;
  // A missing or non-boolean "prev" reads as false and is still a hit, while a missing width or
  // height is a miss.
  const auto preview = record->find("prev");
  return DisplayRecord{display_file, *h, preview != record->end() && preview->is_boolean() && preview->get<bool>(),
                       *w};
}

// Only gives the name; the file itself need not exist yet.
std::optional<fs::path> quick_preview_path(const CacheState& cache, const ImageState& image, const Picture& picture,
                                           std::uint32_t max_long) {
  const fs::path folder = cache.root.path() / "quick";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  const auto dkey = display_cache_key(image, picture);
  if (!dkey) return std::nullopt;
  return join_path(folder, fmt::format("quick_{}_{}_{}.jpg", *dkey, max_long, CACHE_VERSION));
}

// A linear scan over at most 256 entries. With duplicate keys the earlier entry would win and hide
// a newer size.
std::optional<SizeRecord> InfoDimsList::find(std::string_view fkey) const {
  for (const auto& entry : entries_) {
    if (entry.fkey == fkey) return entry.size;
  }
  return std::nullopt;
}

void InfoDimsList::add(std::string fkey, SizeRecord size) {
  // The test comes before the append, so the 257th size clears 256 entries and ends up alone in
  // the list.
  if (entries_.size() >= LIMIT) entries_.clear();
  entries_.push_back({std::move(fkey), size});
}

}  // namespace tovrel
