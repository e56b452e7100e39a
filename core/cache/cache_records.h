// The small records in the cache's meta folder, the quick-rendering name and the in-memory size list.
// Everything here is a cache: a missing, half-written or stale record is simply no hit, and no
// record is believed before the file it names has been checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel {

// Fed into the preview, view and thumbnail keys and stored in every display record; raising it
// orphans all of them at once, and the pruning removes them.
inline constexpr std::uint64_t CACHE_VERSION = 7;

// meta/dims_{fkey}.json: the pixel size of a picture whose size is expensive to learn.
struct SizeRecord {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const SizeRecord&) const = default;
};

// meta/disp_{dkey}_{max_long}.json: which file was prepared for a picture at one display size.
struct DisplayRecord {
  std::string file;         // the display file's path as text
  std::uint32_t h = 0;      // size of the picture the display file stands for
  bool is_preview = false;  // a scaled-down preview rather than the picture or a full-size view file
  std::uint32_t w = 0;
  bool operator==(const DisplayRecord&) const = default;
};

struct CacheState;
struct ImageState;
class Picture;

// Each takes the picture of the request, whose key is hashed once.
void write_dims_cache(const CacheState& cache, const Picture& picture, std::uint32_t width, std::uint32_t height);
// None while the file's plug-in is missing (the image state's probes), whatever was recorded.
std::optional<SizeRecord> read_dims_cache(const CacheState& cache, const ImageState& image, const Picture& picture);

// Display records and quick renderings are named by the dkey, so they follow the image state's
// brightness mode.
void write_display_record(const CacheState& cache, const ImageState& image, const Picture& picture,
                          std::uint32_t max_long, std::string_view display_file, std::uint32_t width,
                          std::uint32_t height, bool is_preview);
std::optional<DisplayRecord> lookup_display_cache(const CacheState& cache, const ImageState& image,
                                                  const Picture& picture, std::uint32_t max_long);

// quick/quick_{dkey}_{max_long}_7.jpg, its folder created; none when there is no key or no folder.
std::optional<std::filesystem::path> quick_preview_path(const CacheState& cache, const ImageState& image,
                                                        const Picture& picture, std::uint32_t max_long);

// The record texts themselves, exactly as stored.
std::string size_record_text(const SizeRecord& record);
std::string display_record_text(const DisplayRecord& record);

// Sizes the image information learned this run (CacheState::INFO_DIMS_MEMO), by fkey, in the order
// added. Emptied whenever it would grow past 256 entries: cheaper than tracking use, and a miss only
// costs one header read.
class InfoDimsList {
 public:
  static constexpr std::size_t LIMIT = 256;

  std::optional<SizeRecord> find(std::string_view fkey) const;
  // Only after a find under the same key found nothing.
  void add(std::string fkey, SizeRecord size);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string fkey;
    SizeRecord size;
  };
  std::vector<Entry> entries_;
};

}  // namespace tovrel
