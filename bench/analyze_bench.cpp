// The screening over a folder of 24 MP JPEGs beside a 1024 px decode of the same files in one run:
// analyze_images on a fresh cache (display file at 1024, decode, figures, analyze.json) against
// `vipsthumbnail --size 1024`, both on one thread; then the same batches again, answered from
// analyze.json. Run by hand through bench/analyze_bench.sh, which makes the pictures; see bench/README.md.
//
//   analyze_bench PICTURE_DIR [--count N] [--keep]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/analysis/analyze_batch.h"
#include "core/display/pipeline_state.h"

namespace {

namespace fs = std::filesystem;
using tovrel::bench::Clock;
using tovrel::bench::figure;
using tovrel::bench::per_second;
using tovrel::bench::ratio;
using tovrel::bench::seconds_since;

constexpr std::uint32_t METRICS_SIZE = 1024;
constexpr std::size_t PAGE_BATCH = 40;  // the page's batch size
constexpr int PEER_QUALITY = 75;

struct Options {
  fs::path pictures;
  std::size_t count = 100;
  bool keep = false;
};

const tovrel::bench::Usage USAGE{"analyze_bench", "analyze_bench PICTURE_DIR [--count N] [--keep]"};

Options parse_options(int argc, char** argv) {
  Options options;
  tovrel::bench::read_command_line(argc, argv, USAGE,
                                   {tovrel::bench::count_option("--count", options.count),
                                    tovrel::bench::switch_option("--keep", options.keep)},
                                   &options.pictures);
  return options;
}

std::vector<tovrel::AnalyzeItem> items_of(const std::vector<fs::path>& files) {
  std::vector<tovrel::AnalyzeItem> items;
  for (const auto& file : files) {
    const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    items.push_back({file.string(), fs::file_size(file),
                     static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(modified).time_since_epoch().count())});
  }
  return items;
}

// Seconds for all the items in the page's batches, and how many pictures were answered.
std::pair<double, std::size_t> timed_batches(tovrel::AnalysisState& analysis, const std::shared_ptr<tovrel::PipelineState>& state,
                                             const fs::path& data_root, const std::vector<tovrel::AnalyzeItem>& items) {
  std::size_t answered = 0;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < items.size(); at += PAGE_BATCH) {
    const std::vector<tovrel::AnalyzeItem> batch(items.begin() + static_cast<std::ptrdiff_t>(at),
                                                 items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + PAGE_BATCH)));
    answered += tovrel::analyze_images_blocking(analysis, state, data_root, batch).size();
  }
  return {seconds_since(start), answered};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const std::vector<fs::path> files = tovrel::bench::list_jpegs(USAGE, options.pictures, options.count);
  const fs::path work = tovrel::bench::make_work_folder(USAGE, "tovrel-analyze-bench");
  fs::create_directories(work / "data");

  tovrel::bench::warm_and_announce(USAGE, files, options.pictures);
  const std::size_t n = files.size();

  const auto state = std::make_shared<tovrel::PipelineState>(tovrel::PipelineSetup{.cache_root = work / "cache"});
  tovrel::AnalysisState analysis;
  const std::vector<tovrel::AnalyzeItem> items = items_of(files);
  const auto [first, computed] = timed_batches(analysis, state, work / "data", items);
  const auto [again, hits] = timed_batches(analysis, state, work / "data", items);
  // A new process: the cache is read from analyze.json once, not kept from before.
  tovrel::AnalysisState fresh;
  const auto [reread, reread_hits] = timed_batches(fresh, state, work / "data", items);

  const bool have_vips = tovrel::bench::run_program({"vipsthumbnail", "--vips-version"});
  std::optional<double> vips;
  if (have_vips) vips = tovrel::bench::vipsthumbnail_pass(files, METRICS_SIZE, PEER_QUALITY, work / "vips-1024");

  const auto ours_rate = per_second(n, first);
  const auto vips_rate = per_second(n, vips);
  std::printf("\n%-58s %14s\n", "", "pictures/s");
  std::printf("%-58s %14s\n", "Tovrel analyze_images, fresh cache (display file, figures)", figure(ours_rate, 2).c_str());
  std::printf("%-58s %14s\n", "vipsthumbnail --size 1024 (peer)", figure(vips_rate, 2).c_str());
  std::printf("\n%-58s %14s\n", "", "milliseconds");
  std::printf("%-58s %14s\n", "the same batches again, parsed cache in memory", figure(again * 1e3, 2).c_str());
  std::printf("%-58s %14s\n", "the same batches in a new process (reads analyze.json)", figure(reread * 1e3, 2).c_str());
  std::printf("\nanswered: %zu computed, %zu and %zu from the cache, of %zu\n", computed, hits, reread_hits, n);
  std::printf("\nratio\n  time per picture, Tovrel / vipsthumbnail (bar: at most 1.50)  %s\n",
              figure(ratio(vips_rate, ours_rate), 2).c_str());
  if (!have_vips) std::printf("note: vipsthumbnail is not installed (Debian package libvips-tools)\n");

  tovrel::bench::finish_work_folder(work, options.keep);
  return 0;
}
