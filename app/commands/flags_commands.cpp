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

// One query of a flags_set batch: its identity text and its fingerprint, from the cache when it held
// one, else freshly computed (or the error of computing it).
struct SetTarget {
  std::string identity;
  Result<std::string> fingerprint;
};

RunEach run_each_of(const CommandContext& context) {
  return [&context](std::size_t count, const std::function<void(std::size_t)>& work) {
    run_each(context.shell, count, work);
  };
}

// The identity of every query, with the fingerprints the cache holds; the others are hashed in
// parallel without the lock, so a slow or stuck file never holds up another flag command.
std::vector<SetTarget> set_targets(const std::vector<FlagQuery>& entries, CommandContext& context) {
  std::vector<SetTarget> targets;
  targets.reserve(entries.size());
  for (const FlagQuery& query : entries) {
    const SizeMtime found = file_size_mtime(query.path).value_or(SizeMtime{query.size, query.mtime});
    targets.push_back({file_identity_key(query.path, found.size, found.mtime_ns), fail("")});
  }
  std::vector<FlagQuery> unknown;
  std::vector<std::size_t> unknown_at;
  context.app.index->with([&](IndexState& store) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (const auto cached = store.index.by_path.find(targets[i].identity); cached != store.index.by_path.end()) {
        targets[i].fingerprint = cached->second;
      } else {
        unknown.push_back(entries[i]);
        unknown_at.push_back(i);
      }
    }
  });
  std::vector<Result<std::string>> hashed = fingerprint_all(unknown, run_each_of(context));
  for (std::size_t k = 0; k < unknown.size(); ++k) targets[unknown_at[k]].fingerprint = std::move(hashed[k]);
  return targets;
}

// The fingerprint cached under the identity now, else the one found before; a fresh one is cached.
Result<std::string> fingerprint_for_set(Index& index, const FlagQuery& query, SetTarget& target, bool& dirty) {
  if (const auto cached = index.by_path.find(target.identity); cached != index.by_path.end()) return cached->second;
  if (!target.fingerprint) {
    log_fingerprint_failure(query.path, target.fingerprint.error());
    return fail(fmt::format("无法计算指纹: {}", query.path));
  }
  remember_fingerprint(index, target.identity, *target.fingerprint, dirty);
  return target.fingerprint;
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

// The identity text of the file as it is now, nothing when its metadata cannot be read. Taken
// before the index lock: a stat may wait on a slow disk or share, and nothing may wait under it.
std::optional<std::string> current_identity(const std::string& path) {
  const auto found = file_size_mtime(path);
  if (!found) return std::nullopt;
  return file_identity_key(path, found->size, found->mtime_ns);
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

  std::vector<SetTarget> targets = set_targets(entries, context);
  // The whole batch is applied under one hold of the lock: the flusher never saves half of it.
  return context.app.index->with([&](IndexState& store) -> Result<Reply> {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const FlagQuery& query = entries[i];
      TOVREL_TRY(const std::string fingerprint, fingerprint_for_set(store.index, query, targets[i], store.dirty));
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

  std::vector<std::optional<std::string>> identities;
  identities.reserve(entries.size());
  for (const FlagQuery& query : entries) identities.push_back(current_identity(query.path));
  std::vector<FlagQuery> pending;
  index.with([&](IndexState& store) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto cached = identities[i] ? store.index.by_path.find(*identities[i]) : store.index.by_path.end();
      if (cached == store.index.by_path.end()) {
        pending.push_back(entries[i]);
        continue;
      }
      // A cached fingerprint without an entry is a known file without a flag: no hashing again.
      if (const auto entry = store.index.by_fp.find(cached->second); entry != store.index.by_fp.end()) {
        result.insert_or_assign(entries[i].path, entry->second.state);
      }
    }
  });

  // Hashing is the slow part; other commands and the flusher go on meanwhile.
  const std::vector<FingerprintedQuery> hashed = fingerprint_pending(pending, run_each_of(context));
  // The identities after hashing: a file whose metadata is gone now gets no cache entry.
  std::vector<std::optional<std::string>> hashed_identities;
  hashed_identities.reserve(hashed.size());
  for (const auto& done : hashed) hashed_identities.push_back(current_identity(done.query.path));

  index.with([&](IndexState& store) {
    for (std::size_t k = 0; k < hashed.size(); ++k) {
      const auto& [query, fingerprint] = hashed[k];
      // The index may have changed while it was not held: cache only what is still unknown, and read
      // the flags afresh.
      if (hashed_identities[k] && !store.index.by_path.contains(*hashed_identities[k])) {
        remember_fingerprint(store.index, std::move(*hashed_identities[k]), fingerprint, store.dirty);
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
  // Held across the existence checks, so nothing changes between them; the save that follows
  // takes its text under the lock too, and writes it outside.
  const std::size_t removed = context.app.index->with([&](IndexState& store) {
    Index& index = store.index;
    const std::size_t before = index.by_fp.size() + index.by_path.size();
    std::erase_if(index.by_fp, [](const auto& item) {
      return item.second.state != "keep" && item.second.state != "reject";
    });
    // Flags of files that are gone stay: they apply again when the content turns up under any name.
    std::erase_if(index.by_path, [](const auto& item) {
      return !file_size_mtime(std::string(identity_path(item.first))).has_value();
    });
    store.dirty = true;
    return before - (index.by_fp.size() + index.by_path.size());
  });
  TOVREL_CHECK(save_store_if_dirty(data_root, *context.app.index));
  return Reply{json(removed)};
}

// A flag key's write: the advance to the next picture waits for its answer, and it costs a few
// milliseconds, so it never queues behind a folder's thumbnails or display decodes.
bool flag_write_waited_for(const Args&) { return true; }

std::vector<Command> flag_commands() {
  return {
      {"flags_set", Runs::OnBlockingPool, flags_set, flag_write_waited_for},
      {"flags_resolve", Runs::OnBlockingPool, flags_resolve},
      {"prune_index", Runs::OnBlockingPool, prune_index},
  };
}

}  // namespace tovrel
