#include "app/flags/flags_index.h"

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "app/flags/flags_json.h"
#include "core/base/siphash.h"
#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/logger.h"
#include "core/platform/set_aside.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

const HashKey& process_hash_key() {
  static const HashKey key = [] {
    std::random_device random;
    const auto word = [&] { return static_cast<std::uint64_t>(random()) << 32 | random(); };
    return HashKey{word(), word()};
  }();
  return key;
}

// Missing, unreadable or non-UTF-8: empty, silently; unparsable: empty after one ERROR line.
IndexState read_index(const fs::path& data_root) {
  const fs::path file = data_root / INDEX_FILE;
  IndexState state;
  const auto text = platform::read_file(file);
  if (!text) {
    // Missing is the normal first start; anything else still holds flags we could not read.
    std::error_code error;
    state.damaged_file_on_disk = fs::exists(fs::symlink_status(file, error));
  } else if (!is_valid_utf8(*text)) {
    state.damaged_file_on_disk = true;
  } else if (auto parsed = parse_index(*text)) {
    state.index = std::move(parsed).value();
  } else {
    write_log("ERROR", "tovrel",
              fmt::format("索引解析失败（按空索引继续）: {}: {}", path_text(file), parsed.error()));
    state.damaged_file_on_disk = true;
  }
  state.index.schema = 1;
  state.dirty = false;
  return state;
}

}  // namespace

std::size_t SeededTextHash::operator()(std::string_view text) const {
  const HashKey& key = process_hash_key();
  SipHasher13 hasher(key.k0, key.k1);
  hasher.write(text);
  return static_cast<std::size_t>(hasher.finish());
}

void trim_by_path(Index& index) {
  if (index.by_path.size() <= BY_PATH_LIMIT) return;
  // No age or use is recorded, so which entries go is arbitrary: the first ones met.
  auto doomed = index.by_path.size() - BY_PATH_TRIM_TO;
  for (auto it = index.by_path.begin(); doomed > 0; --doomed) it = index.by_path.erase(it);
}

std::shared_ptr<FlagStore> load_index(const fs::path& data_root) {
  return std::make_shared<FlagStore>(read_index(data_root));
}

IndexLoad load_index_in_background(const fs::path& data_root) {
  auto store = std::make_shared<FlagStore>();
  std::promise<void> holding;
  std::future<void> held = holding.get_future();
  std::jthread loader([store, data_root, holding = std::move(holding)]() mutable {
    store->with([&](IndexState& state) {
      holding.set_value();
      state = read_index(data_root);
    });
  });
  held.wait();
  return {std::move(store), std::move(loader)};
}

namespace {

// Saves are taken one at a time: two at once would mix their bytes in flags.json.tmp, and an older
// text could replace a newer one.
std::mutex& save_turn() {
  static std::mutex turn;
  return turn;
}

Status save_index_text(const fs::path& data_root, const std::string& text) {
  std::error_code error;
  fs::create_directories(data_root, error);
  if (error) return fail(fmt::format("创建索引目录失败: {}", platform::system_error_text(error)));
  const fs::path file = data_root / INDEX_FILE;
  const fs::path temporary = data_root / fmt::format("{}.tmp", INDEX_FILE);
  // Synced: a power cut right after the rename must not leave an empty flags.json behind.
  const auto failure = platform::replace_file(file, temporary, text, platform::Durability::Synced);
  if (!failure) return {};
  if (failure->stage == platform::ReplaceFailure::Stage::Write) {
    return fail(fmt::format("写入索引失败: {}", failure->detail));
  }
  return fail(fmt::format("提交索引失败: {}", failure->detail));
}

}  // namespace

Status save_index(const fs::path& data_root, const Index& index) {
  const std::scoped_lock turn(save_turn());
  return save_index_text(data_root, serialize_index(index));
}

Status save_store_if_dirty(const fs::path& data_root, FlagStore& store) {
  const std::scoped_lock turn(save_turn());
  // The text is taken under the lock and written without it, so no flag command ever waits for the
  // disk (a synced write may take seconds on a busy one); a change made meanwhile marks the index
  // dirty again, for the next save.
  struct Snapshot {
    std::string text;
    bool set_aside_first = false;
  };
  const auto snapshot = store.with([](IndexState& state) -> std::optional<Snapshot> {
    if (!state.dirty) return std::nullopt;
    state.dirty = false;
    return Snapshot{serialize_index(state.index), state.damaged_file_on_disk};
  });
  if (!snapshot) return {};
  Status saved;
  if (snapshot->set_aside_first) {
    if (saved = platform::set_damaged_file_aside(data_root / INDEX_FILE); saved) {
      store.with([](IndexState& state) { state.damaged_file_on_disk = false; });
    } else {
      saved = fail(fmt::format("写入索引失败: {}", saved.error()));
    }
  }
  if (saved) saved = save_index_text(data_root, snapshot->text);
  if (!saved) store.with([](IndexState& state) { state.dirty = true; });
  return saved;
}

Status flush_index_if_dirty(const fs::path& data_root, FlagStore& store) {
  const Status saved = save_store_if_dirty(data_root, store);
  if (!saved) write_log("ERROR", "tovrel", fmt::format("索引落盘失败（稍后重试）: {}", saved.error()));
  return saved;
}

IndexFlusher::IndexFlusher(fs::path data_root, std::shared_ptr<FlagStore> store, SaveReport report)
    : data_root_(std::move(data_root)), store_(std::move(store)), report_(std::move(report)) {}

Status IndexFlusher::flush() { return flush_index_if_dirty(data_root_, *store_); }

void IndexFlusher::tick() {
  const Status saved = flush();
  if (!saved || failing_) report_(saved);
  failing_ = !saved;
}

}  // namespace tovrel
