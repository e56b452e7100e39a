// What the cache layer keeps for one run of the pipeline: the cache root, the in-memory size list
// and the count of display writes that paces the size sweep. Start-up makes one (inside the display
// layer's PipelineState); every test makes its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/base/guarded.h"
#include "core/cache/cache_records.h"
#include "core/cache/cache_root.h"

namespace tovrel {

struct CacheState {
  explicit CacheState(std::optional<std::filesystem::path> chosen_root = std::nullopt)
      : root(std::move(chosen_root)) {}

  const CacheRoot root;

  // Every use goes through INFO_DIMS_MEMO.with(...), which holds the lock for the scan or the append.
  Guarded<InfoDimsList> INFO_DIMS_MEMO;

  // Counts calls of prune_cache_if_due; the call that finds it at a multiple of 16 sweeps, so the
  // first display write of a run sweeps and the next 15 do not.
  std::atomic<std::uint32_t> CACHE_WRITE_COUNT{0};
};

}  // namespace tovrel
