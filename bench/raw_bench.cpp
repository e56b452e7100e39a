// The first display answer of a RAW file (its embedded preview, as the page's first request gets
// it) against a full rendering of the same file by the RAW plug-in, and against its floor (the
// preview's extraction and decode through TurboJPEG alone), in one run. The DNG is made by
// tests/fixtures/make_dng.py with a camera-sized embedded JPEG.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench_support.h"
#include "display_floor.h"
#include "raw_pipeline.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/plugins/raw_decoder.h"

namespace fs = std::filesystem;
using tovrel::bench::Clock;
using tovrel::bench::run_program;
using tovrel::bench::seconds_since;

namespace {

using tovrel::bench::DCRAW_EMU;

constexpr std::uint32_t DISPLAY_SIZE = 2048;

// A fresh pipeline whose RAW plug-in is Debian's dcraw_emu, with an empty cache of its own.
std::shared_ptr<tovrel::PipelineState> fresh_pipeline(const fs::path& work, const std::string& name) {
  return tovrel::bench::pipeline_with_dcraw_emu(work / name);
}

}  // namespace

int main(int argc, char** argv) {
  const tovrel::bench::Usage usage{"raw_bench", "raw_bench [--size WxH] [--runs N] [--keep]"};
  std::string size = "6000x4000";
  std::size_t runs = 5;
  bool keep = false;
  tovrel::bench::read_command_line(argc, argv, usage,
                                   {tovrel::bench::text_option("--size", size), tovrel::bench::count_option("--runs", runs),
                                    tovrel::bench::switch_option("--keep", keep)});
  if (!fs::exists(DCRAW_EMU)) usage.fail("needs dcraw_emu (Debian package libraw-bin)");
  const fs::path work = fs::temp_directory_path() / fmt::format("tovrel-raw-bench-{}", ::getpid());
  fs::create_directories(work);
  const fs::path preview = work / "preview.jpg", raw = work / "shot.dng";
  // The preview a camera embeds is as large as the picture and about 2 MB: soft clouds drawn at a
  // quarter of the size and scaled up, at quality 85.
  const std::size_t x = size.find('x');
  if (x == std::string::npos) usage.fail("--size is WxH");
  const std::string quarter = fmt::format("{}x{}", std::stoul(size.substr(0, x)) / 4, std::stoul(size.substr(x + 1)) / 4);
  if (!run_program({"convert", "-seed", "7", "-size", quarter, "plasma:#355c7d-#f8b195", "-resize", size + "!",
                    "-quality", "85", preview.string()}) ||
      !run_program({"python3", TOVREL_SOURCE_DIR "/tests/fixtures/make_dng.py", "--size", size, "--preview",
                    preview.string(), raw.string()})) {
    usage.fail("could not make the DNG (needs convert and python3)");
  }
  std::printf("raw_bench: a %s DNG of %.1f MB with a %s embedded JPEG of %.1f MB, files in the page cache\n",
              size.c_str(), static_cast<double>(fs::file_size(raw)) / 1e6, size.c_str(),
              static_cast<double>(fs::file_size(preview)) / 1e6);

  // Each run starts with an empty cache and a new pipeline, so nothing answers from a record or memo.
  std::size_t run = 0;
  bool quick = false;
  const tovrel::Result<double> first_seconds = tovrel::bench::best_of(runs, [&]() -> tovrel::Status {
    const auto state = fresh_pipeline(work, fmt::format("first-{}", run++));
    TOVREL_TRY(const tovrel::DisplayImage first,
               tovrel::prepare_display(*state, raw, DISPLAY_SIZE, {.quick = true, .refine_in_background = false}));
    quick = first.quick;
    return {};
  });
  if (!first_seconds) usage.fail("prepare_display: " + first_seconds.error());

  tovrel::bench::FloorDecoder decoder;
  const tovrel::Result<double> floor_seconds =
      tovrel::bench::best_of(runs, [&] { return tovrel::bench::raw_floor_run(decoder, raw); });
  if (!floor_seconds) usage.fail("the floor: " + floor_seconds.error());

  std::uint32_t width = 0, height = 0;
  const tovrel::Result<double> full_seconds = tovrel::bench::best_of(runs, [&]() -> tovrel::Status {
    const auto state = fresh_pipeline(work, fmt::format("full-{}", run++));
    tovrel::Picture picture = tovrel::Picture::at(raw);
    TOVREL_TRY(const tovrel::SharedImage full,
               tovrel::decode_raw_with_plugin(state->plugin_context(), picture, tovrel::HalfSize::No));
    width = full->width();
    height = full->height();
    return {};
  });
  if (!full_seconds) usage.fail("decode_raw_with_plugin: " + full_seconds.error());

  std::printf("\n%-64s %12s\n", fmt::format("best of {} runs", runs).c_str(), "milliseconds");
  std::printf("%-64s %12.1f\n",
              fmt::format("first display answer at {} (embedded preview, quick: {})", DISPLAY_SIZE, quick).c_str(),
              *first_seconds * 1000);
  std::printf("%-64s %12.1f\n", "floor: the preview's extraction and reduced decode (TurboJPEG)", *floor_seconds * 1000);
  std::printf("%-64s %12.1f\n", fmt::format("full plug-in decode ({} x {}, dcraw_emu -q 3)", width, height).c_str(),
              *full_seconds * 1000);
  std::printf("\nratio full decode / first answer (bar: at least 10)  %.1f\n", *full_seconds / *first_seconds);
  std::printf("ratio first answer / floor (bar: at most 1.5)       %.2f\n", *first_seconds / *floor_seconds);
  if (!keep) fs::remove_all(work);
  return 0;
}
