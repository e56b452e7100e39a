// The flags index: the user's flags keyed by content fingerprint, and a cache from file identity to
// fingerprint so most lookups need no hashing. One index per process, behind one lock, saved as
// flags.json in the data root.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/guarded.h"
#include "core/base/result.h"

namespace tovrel {

inline constexpr const char* INDEX_FILE = "flags.json";
inline constexpr std::size_t BY_PATH_LIMIT = 60000;
inline constexpr std::size_t BY_PATH_TRIM_TO = 50000;
inline constexpr std::size_t MAX_ENTRY_PATHS = 8;
inline constexpr std::chrono::milliseconds INDEX_FLUSH_PERIOD{800};

// The maps hash with a key chosen at random for each process, so no crafted set of file names can
// make them slow; nothing may depend on their iteration order.
struct SeededTextHash {
  std::size_t operator()(std::string_view text) const;
};

template <typename V>
using TextMap = std::unordered_map<std::string, V, SeededTextHash>;

// The flag of one content, its fields in the order flags.json holds them.
struct Entry {
  std::string state;               // "keep" or "reject" from flags_set; any text when read from the file
  std::uint64_t size = 0;          // the size the page sent when the flag was last set
  std::string updated;             // RFC 3339 local time of the last set
  std::vector<std::string> paths;  // oldest first, no two equal, at most MAX_ENTRY_PATHS

  bool operator==(const Entry&) const = default;
};

struct Index {
  std::uint32_t schema = 1;
  TextMap<Entry> by_fp;          // fingerprint -> flag
  TextMap<std::string> by_path;  // file identity text -> fingerprint
};

struct IndexState {
  Index index;
  bool dirty = false;  // memory holds changes that no save has taken yet; never saved
  // flags.json held something that could not be loaded: it is set aside before the first save
  // replaces it, so those flags are never lost unseen.
  bool damaged_file_on_disk = false;
};

// The process's one index behind its lock: every read and write of it happens in with(); a save
// takes its text there and writes it outside.
using FlagStore = Guarded<IndexState>;

// Drops arbitrary by_path entries down to BY_PATH_TRIM_TO once an insertion took it past BY_PATH_LIMIT.
// by_fp is never touched: a dropped cache entry only costs one more hashing.
void trim_by_path(Index& index);

// Missing, unreadable or non-UTF-8 flags.json: an empty index, silently. Unparsable: an empty index
// after one ERROR line. Either way schema 1 and a clear dirty mark.
std::shared_ptr<FlagStore> load_index(const std::filesystem::path& data_root);

// load_index on a thread of its own, for start-up: the store comes back at once, its lock already
// held by that thread until the index is in. The window is built meanwhile (a large flags.json
// takes a good part of a second to read), and every use of the index waits for the load. The
// thread is the caller's, joined when it goes.
struct IndexLoad {
  std::shared_ptr<FlagStore> store;
  std::jthread loader;
};
IndexLoad load_index_in_background(const std::filesystem::path& data_root);

// Writes flags.json through flags.json.tmp, synced to the disk before the rename. Errors:
// "创建索引目录失败: …", "写入索引失败: …", "提交索引失败: …".
Status save_index(const std::filesystem::path& data_root, const Index& index);

// Saves when dirty, first setting a damaged flags.json aside. The text is taken under the lock and
// written outside it, so a flag command never waits for the disk; the dirty mark is cleared as the
// text is taken and set again when the save fails. Saves run one at a time, so one that returns
// success leaves flags.json holding every change made before it was called.
Status save_store_if_dirty(const std::filesystem::path& data_root, FlagStore& store);

// save_store_if_dirty, with a failure logged; the mark stays, so the next tick tries again.
Status flush_index_if_dirty(const std::filesystem::path& data_root, FlagStore& store);

// Tells whoever shows it whether flags reach flags.json: a failed save, or success once saving
// works again.
using SaveReport = std::function<void(const Status& saved)>;

// The flusher's work, one tick at a time. Flags that were acknowledged but cannot be saved (a full
// or read-only data folder) must not go unnoticed, as the log may live in that same folder: every
// failed tick is reported (so a page that loaded anew learns it too), and the first good one after.
class IndexFlusher {
 public:
  IndexFlusher(std::filesystem::path data_root, std::shared_ptr<FlagStore> store, SaveReport report);
  void tick();
  // One save as flush_index_if_dirty does it, reported to no one: the last, when the ticks stop.
  Status flush();

 private:
  std::filesystem::path data_root_;
  std::shared_ptr<FlagStore> store_;
  SaveReport report_;
  bool failing_ = false;
};

}  // namespace tovrel
