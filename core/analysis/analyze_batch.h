// One screening batch: the figures of each picture from analyze.json when its key is there, else
// computed and stored. Batches run one at a time for the whole process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis/analyze_cache.h"
#include "core/base/guarded.h"
#include "core/base/json_io.h"

namespace tovrel {

struct PipelineState;

struct AnalyzeItem {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

// Above this many entries analyze.json is checked against the files, at most once in PRUNE_EVERY.
inline constexpr std::size_t PRUNE_ABOVE = 20'000;
inline constexpr std::chrono::seconds PRUNE_EVERY{600};

struct AnalysisState {
  // Held for a whole batch; it also guards the cache.
  std::mutex analyze_lock;
  AnalyzeCache cache;
  Guarded<std::optional<std::chrono::steady_clock::time_point>> last_analyze_prune;
};

// The answer maps each analysed path to its figures (members sorted by path); a picture that
// fails is logged ("分析失败 {}: {}") and left out. Never an error.
json analyze_images_blocking(AnalysisState& analysis, const std::shared_ptr<PipelineState>& pipeline,
                             const std::filesystem::path& data_root, const std::vector<AnalyzeItem>& items);

}  // namespace tovrel
