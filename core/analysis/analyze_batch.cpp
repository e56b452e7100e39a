/*
 * Answers a batch of pictures from the cached figures and computes those that are missing, under
 * one lock from load to save. The reference that load returns is the cache's own content, so new
 * figures and pruning change it in place and save writes that same content. The file is written
 * only when something was computed or pruned.
 */
#include "core/analysis/analyze_batch.h"

#include <fmt/format.h>

#include "core/analysis/image_metrics.h"
#include "core/platform/logger.h"

namespace tovrel {
namespace {

bool is_prune_due(AnalysisState& analysis) {
  using Clock = std::chrono::steady_clock;
  return analysis.last_analyze_prune.with([](std::optional<Clock::time_point>& last) {
    const Clock::time_point now = Clock::now();
    // The first call is due at once. Whole seconds are compared, so 599.9 s counts as 599 and is
    // not yet due.
    const bool due = !last || std::chrono::floor<std::chrono::seconds>(now - *last) >= PRUNE_EVERY;
    if (due) last = now;
    return due;
  });
}

}  // namespace

json analyze_images_blocking(AnalysisState& analysis, const std::shared_ptr<PipelineState>& pipeline,
                             const std::filesystem::path& data_root, const std::vector<AnalyzeItem>& items) {
  const std::scoped_lock batch(analysis.analyze_lock);
  json& stored = analysis.cache.load(data_root);
  json answer = json::object();
  std::size_t computed = 0;
  for (const AnalyzeItem& item : items) {
    const std::string key = analyze_cache_key(item.path, item.size, item.mtime);
    if (const auto hit = stored.find(key); hit != stored.end()) {
      answer[item.path] = *hit;
      continue;
    }
    const Result<AnalyzeStats> stats = image_metrics(pipeline, item.path);
    // A failed picture gets no cache entry, so a later batch tries it again.
    if (!stats) {
      write_log("ERROR", "tovrel", fmt::format("分析失败 {}: {}", item.path, stats.error()));
      continue;
    }
    answer[item.path] = stored[key] = stats_json(*stats);
    ++computed;
  }
  // The timer is asked first and restarts even when the cache is too small to prune, so the entry
  // count is next looked at after another full interval.
  const bool pruned = is_prune_due(analysis) && stored.size() > PRUNE_ABOVE;
  if (pruned) prune_analyze_cache(stored);
  if (computed > 0 || pruned) analysis.cache.save(data_root);
  return answer;
}

}  // namespace tovrel
