#include "app/commands/flags_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/commands/flag_query_args.h"
#include "app/flags/fingerprint.h"
#include "app/flags/flags_index.h"
#include "core/base/local_time.h"

namespace tovrel {
namespace {

// What flags_set does with each file: clear its content's flag, or set it to this text.
using FlagChange = std::optional<std::string>;

Result<FlagChange> flag_change(const std::optional<std::string>& flag) {
  if (!flag || flag->empty() || *flag == "none") return FlagChange{};
  if (*flag == "keep" || *flag == "reject") return FlagChange{*flag};
  return fail(fmt::format("未知旗标: {}", *flag));
}

void remember_fingerprint(Index& index, std::string identity, std::string fingerprint, bool& dirty) {
  index.by_path.insert_or_assign(std::move(identity), std::move(fingerprint));
  dirty = true;
  trim_by_path(index);
}

void set_flag(Index& index, const std::string& fingerprint, const FlagQuery& query, const std::string& state) {
  Entry& entry = index.by_fp[fingerprint];
  entry.state = state;
  entry.size = query.size;
  entry.updated = rfc3339_local(std::chrono::system_clock::now());
  if (std::find(entry.paths.begin(), entry.paths.end(), query.path) == entry.paths.end()) {
    entry.paths.push_back(query.path);
  }
  if (entry.paths.size() > MAX_ENTRY_PATHS) {
    entry.paths.erase(entry.paths.begin(), entry.paths.end() - MAX_ENTRY_PATHS);
  }
}

// The cached fingerprint of the file's identity, else a fresh one that is then cached.
Result<std::string> fingerprint_for_set(Index& index, const FlagQuery& query, bool& dirty) {
  const SizeMtime found = file_size_mtime(query.path).value_or(SizeMtime{query.size, query.mtime});
  std::string identity = file_identity_key(query.path, found.size, found.mtime_ns);
  if (const auto cached = index.by_path.find(identity); cached != index.by_path.end()) return cached->second;
  auto fingerprint = file_fingerprint(query.path);
  if (!fingerprint) {
    log_fingerprint_failure(query.path, fingerprint.error());
    return fail(fmt::format("无法计算指纹: {}", query.path));
  }
  remember_fingerprint(index, std::move(identity), *fingerprint, dirty);
  return fingerprint;
}

// Where the path ends in an identity text "path|size|mtime": before the second "|" from the right,
// so a path holding "|" itself stays whole.
std::string_view identity_path(std::string_view identity) {
  const auto last = identity.rfind('|');
  if (last == std::string_view::npos) return identity;
  if (last == 0) return identity.substr(0, 0);
  const auto second = identity.rfind('|', last - 1);
  return identity.substr(0, second == std::string_view::npos ? last : second);
}

json flags_answer(const TextMap<std::string>& result) {
  json answer = json::object();
  for (const auto& [path, state] : result) answer[path] = state;
  return answer;
}

}  // namespace

Result<Reply> flags_set(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::optional<std::string> flag, args.optional<std::string>("flag"));
  TOVREL_TRY(const FlagChange change, flag_change(flag));
  TOVREL_TRY(const std::vector<FlagQuery> entries, parse_flag_queries(args, "entries"));

  // The whole batch, hashing included, under one hold of the lock: the flusher never saves half of it.
  return context.app.index->with([&](IndexState& store) -> Result<Reply> {
    for (const FlagQuery& query : entries) {
      TOVREL_TRY(const std::string fingerprint, fingerprint_for_set(store.index, query, store.dirty));
      if (change) {
        set_flag(store.index, fingerprint, query, *change);
      } else {
        // The flag belongs to the content, so this clears it for every copy in every folder.
        store.index.by_fp.erase(fingerprint);
      }
      store.dirty = true;
    }
    return Reply{json(entries.size())};
  });
}

Result<Reply> flags_resolve(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::vector<FlagQuery> entries, parse_flag_queries(args, "entries"));
  FlagStore& index = *context.app.index;
  TextMap<std::string> result;

  std::vector<FlagQuery> pending;
  index.with([&](IndexState& store) {
    for (const FlagQuery& query : entries) {
      const auto found = file_size_mtime(query.path);
      if (!found) {
        pending.push_back(query);
        continue;
      }
      const auto cached = store.index.by_path.find(file_identity_key(query.path, found->size, found->mtime_ns));
      if (cached == store.index.by_path.end()) {
        pending.push_back(query);
        continue;
      }
      // A cached fingerprint without an entry is a known file without a flag: no hashing again.
      if (const auto entry = store.index.by_fp.find(cached->second); entry != store.index.by_fp.end()) {
        result.insert_or_assign(query.path, entry->second.state);
      }
    }
  });

  // Hashing is the slow part; other commands and the flusher go on meanwhile.
  const std::vector<FingerprintedQuery> hashed = fingerprint_pending(pending);

  index.with([&](IndexState& store) {
    for (const auto& [query, fingerprint] : hashed) {
      // The index may have changed while it was not held: cache only what is still unknown, and read
      // the flags afresh. A file whose metadata is gone now gets no cache entry.
      if (const auto found = file_size_mtime(query.path)) {
        std::string identity = file_identity_key(query.path, found->size, found->mtime_ns);
        if (!store.index.by_path.contains(identity)) {
          remember_fingerprint(store.index, std::move(identity), fingerprint, store.dirty);
        }
      }
      if (const auto entry = store.index.by_fp.find(fingerprint); entry != store.index.by_fp.end()) {
        result.insert_or_assign(query.path, entry->second.state);
      }
    }
  });
  return Reply{flags_answer(result)};
}

Result<Reply> prune_index(const Args&, CommandContext& context) {
  const std::filesystem::path& data_root = context.app.data_root;
  // Held across the existence checks and the save, so nothing changes between them.
  return context.app.index->with([&](IndexState& store) -> Result<Reply> {
    Index& index = store.index;
    const std::size_t before = index.by_fp.size() + index.by_path.size();
    std::erase_if(index.by_fp, [](const auto& item) {
      return item.second.state != "keep" && item.second.state != "reject";
    });
    // Flags of files that are gone stay: they apply again when the content turns up under any name.
    std::erase_if(index.by_path, [](const auto& item) {
      return !file_size_mtime(std::string(identity_path(item.first))).has_value();
    });
    const std::size_t after = index.by_fp.size() + index.by_path.size();
    store.dirty = true;
    TOVREL_CHECK(commit_index(data_root, store));
    return Reply{json(before - after)};
  });
}

std::vector<Command> flag_commands() {
  return {
      {"flags_set", Runs::OnBlockingPool, flags_set},
      {"flags_resolve", Runs::OnBlockingPool, flags_resolve},
      {"prune_index", Runs::OnBlockingPool, prune_index},
  };
}

}  // namespace tovrel
