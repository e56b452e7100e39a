// Thumbnails and display files over a folder of 24 MP JPEGs, each beside a peer in the same run:
// make_thumbnail at 400 against vipsthumbnail and `djpeg -scale 1/8`, prepare_display at 2048
// against `vipsthumbnail --size 2048`, all on one thread; then the cache hits, in microseconds.
// Run by hand through bench/display_bench.sh, which makes the pictures; see bench/README.md.
//
//   display_bench PICTURE_DIR [--count N] [--hits N] [--keep]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/display/display.h"
#include "core/display/display_files.h"
#include "core/display/pipeline_state.h"
#include "core/display/thumbs.h"

namespace {

namespace fs = std::filesystem;
using tovrel::bench::Clock;
using tovrel::bench::figure;
using tovrel::bench::per_second;
using tovrel::bench::ratio;
using tovrel::bench::vipsthumbnail_pass;
using tovrel::bench::run_program;
using tovrel::bench::seconds_since;

// The table labels, the peers' output folder names and the 1/8 step given to djpeg are written out
// by hand in main to suit these sizes, so a change here has to be carried there too.
constexpr std::uint32_t THUMB_SIZE = 400;
constexpr std::uint32_t DISPLAY_SIZE = 2048;

struct Options {
  fs::path pictures;
  std::size_t count = 200;
  // Total calls in each cache-hit loop, not calls per file: 2000 calls over 200 files ask for each
  // file ten times.
  std::size_t hits = 2000;
  bool keep = false;
};

const tovrel::bench::Usage USAGE{"display_bench", "display_bench PICTURE_DIR [--count N] [--hits N] [--keep]"};

Options parse_options(int argc, char** argv) {
  Options options;
  tovrel::bench::read_command_line(argc, argv, USAGE,
                                   {tovrel::bench::count_option("--count", options.count),
                                    tovrel::bench::count_option("--hits", options.hits),
                                    tovrel::bench::switch_option("--keep", options.keep)},
                                   &options.pictures);
  return options;
}

// Seconds for one pass of `work` over every file, or none when any file fails.
std::optional<double> timed_pass(const std::vector<fs::path>& files, const std::function<bool(const fs::path&)>& work) {
  const auto start = Clock::now();
  for (const auto& file : files) {
    // One failure throws the whole pass away, because the caller divides the full file count by
    // this time. If 200 files stopped after 50 in 5 seconds, the rate would read 40 a second
    // instead of 10.
    if (!work(file)) return std::nullopt;
  }
  return seconds_since(start);
}

// Mean microseconds of `work` over `rounds` calls, cycling through the files.
std::optional<double> mean_microseconds(const std::vector<fs::path>& files, std::size_t rounds,
                                        const std::function<bool(const fs::path&)>& work) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < rounds; ++i) {
    // The modulo wraps back to the first file after the last, so `files` must not be empty;
    // `rounds` must be above zero for the division below.
    if (!work(files[i % files.size()])) return std::nullopt;
  }
  // For example, 2000 rounds in 0.05 seconds give 25 microseconds a call.
  return seconds_since(start) * 1e6 / static_cast<double>(rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const std::vector<fs::path> files = tovrel::bench::list_jpegs(USAGE, options.pictures, options.count);
  const fs::path work = tovrel::bench::make_work_folder(USAGE, "tovrel-display-bench");

  tovrel::bench::warm_and_announce(USAGE, files, options.pictures);
  // Rates are worked out from the files actually listed, not from the number asked for with
  // --count.
  const std::size_t n = files.size();

  // Each peer is probed once, before any timing. A missing one leaves its result empty and adds a
  // note at the end, and the rest of the run goes on.
  const bool have_vips = run_program({"vipsthumbnail", "--vips-version"});
  const bool have_djpeg = run_program({"djpeg", "-version"});

  // Thumbnails at 400: a fresh cache, so every call decodes, scales, encodes and stores.
  const auto state = std::make_shared<tovrel::PipelineState>(tovrel::PipelineSetup{.cache_root = work / "cache"});
  // This pass must be the first to use `state`: the display pass and both cache-hit loops share
  // it, and a thumbnail already stored would turn a cold call into a hit.
  const auto ours_thumbs = timed_pass(files, [&](const fs::path& file) {
    const auto bytes = tovrel::make_thumbnail(*state, file, THUMB_SIZE);
    if (!bytes) std::fprintf(stderr, "make_thumbnail %s: %s\n", file.c_str(), bytes.error().c_str());
    return bytes.ok();
  });
  std::optional<double> vips_thumbs;
  // The peer gets the thumbnail quality constant from our own headers, and a folder of its own
  // beside our cache.
  if (have_vips) vips_thumbs = vipsthumbnail_pass(files, THUMB_SIZE, tovrel::THUMB_JPEG_QUALITY, work / "vips-400");
  std::optional<double> djpeg_thumbs;
  if (have_djpeg) {
    djpeg_thumbs = timed_pass(files, [](const fs::path& file) {
      // A 6000x4000 picture comes out at 750x500 and goes to /dev/null, with no resize to 400 and
      // no JPEG encoding, so this peer does less work than make_thumbnail.
      return run_program({"djpeg", "-scale", "1/8", "-outfile", "/dev/null", file.string()});
    });
  }

  // Display files at 2048: each picture is larger, so each gets a scaled-down preview.
  const auto ours_display = timed_pass(files, [&](const fs::path& file) {
    const auto shown = tovrel::prepare_display(*state, file, DISPLAY_SIZE, tovrel::DisplayOptions{});
    if (!shown) std::fprintf(stderr, "prepare_display %s: %s\n", file.c_str(), shown.error().c_str());
    return shown.ok();
  });
  std::optional<double> vips_display;
  if (have_vips) {
    vips_display = vipsthumbnail_pass(files, DISPLAY_SIZE, tovrel::PREVIEW_JPEG_QUALITY, work / "vips-2048");
  }

  // Cache hits: every file has its thumbnail and its display record now.
  const auto thumb_hit = mean_microseconds(files, options.hits, [&](const fs::path& file) {
    return tovrel::make_thumbnail(*state, file, THUMB_SIZE).ok();
  });
  // The size and options repeat those of the display pass exactly, so that this asks for the
  // record that pass stored.
  const auto display_hit = mean_microseconds(files, options.hits, [&](const fs::path& file) {
    return tovrel::prepare_display(*state, file, DISPLAY_SIZE, tovrel::DisplayOptions{}).ok();
  });

  // Zeroed first, so a failed getrusage prints 0.0 rather than garbage. The call comes after every
  // pass, since the peak it reports covers the process's life up to that point.
  rusage usage_self{};
  ::getrusage(RUSAGE_SELF, &usage_self);

  const auto thumbs_rate = per_second(n, ours_thumbs);
  const auto vips_thumbs_rate = per_second(n, vips_thumbs);
  const auto djpeg_rate = per_second(n, djpeg_thumbs);
  const auto display_rate = per_second(n, ours_display);
  const auto vips_display_rate = per_second(n, vips_display);

  std::printf("\n%-52s %14s\n", "", "pictures/s");
  std::printf("%-52s %14s\n", "Tovrel make_thumbnail at 400 (decode, scale, store)", figure(thumbs_rate, 2).c_str());
  std::printf("%-52s %14s\n", "vipsthumbnail --size 400 (peer)", figure(vips_thumbs_rate, 2).c_str());
  std::printf("%-52s %14s\n", "djpeg -scale 1/8 (decode only, peer)", figure(djpeg_rate, 2).c_str());
  std::printf("%-52s %14s\n", "Tovrel prepare_display at 2048", figure(display_rate, 2).c_str());
  std::printf("%-52s %14s\n", "vipsthumbnail --size 2048 (peer)", figure(vips_display_rate, 2).c_str());
  std::printf("\n%-52s %14s\n", "", "microseconds");
  std::printf("%-52s %14s\n", "thumbnail, cache hit (mean)", figure(thumb_hit, 1).c_str());
  std::printf("%-52s %14s\n", "display request, record hit (mean)", figure(display_hit, 1).c_str());

  std::printf("\nratios\n");
  std::printf("  thumbnails, Tovrel / vipsthumbnail (bar: at least 1.00)    %s\n",
              figure(ratio(thumbs_rate, vips_thumbs_rate), 2).c_str());
  std::printf("  thumbnails, Tovrel / djpeg -scale 1/8                      %s\n",
              figure(ratio(thumbs_rate, djpeg_rate), 2).c_str());
  // Time per picture is the inverse of the rate, so the peer's rate goes on top here, unlike in
  // the two ratios above. At 20 pictures a second for vipsthumbnail and 16 for ours, the times are
  // 50 and 62.5 ms and the ratio is 1.25.
  std::printf("  display time per picture, Tovrel / vipsthumbnail (bar: under 1.50)  %s\n",
              figure(ratio(vips_display_rate, display_rate), 2).c_str());
  // Linux gives ru_maxrss in KiB, hence the single division by 1024. RUSAGE_SELF leaves out child
  // processes, so the memory of djpeg runs is not in this figure.
  std::printf("\npeak memory of this process (getrusage): %.1f MiB\n",
              static_cast<double>(usage_self.ru_maxrss) / 1024.0);
  if (!have_vips) std::printf("note: vipsthumbnail is not installed (Debian package libvips-tools)\n");
  if (!have_djpeg) std::printf("note: djpeg is not installed (Debian package libjpeg-turbo-progs)\n");
  std::printf("vipsthumbnail runs once over all the files; djpeg runs once per file, so its figure includes\n"
              "one process start per picture.\n");

  // Comes last because our cache and the vipsthumbnail output both live under this folder. The
  // bars above are only printed: the exit status stays 0 whatever the ratios say.
  tovrel::bench::finish_work_folder(work, options.keep);
  return 0;
}
