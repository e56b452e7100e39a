// The floor of a first display answer for each picture named (display_floor.h), as one JSON line
// per file, {"path":"...","floor_ms":N}, for the window bench to set its figures beside. A file that
// cannot be measured gives {"path":"...","error":"..."} and the exit status 1.
//
// With --answer, our own display answer of each file beside its floor in the same run:
// prepare_display at 2048 from an empty cache (for a RAW file its quick file, with Debian's
// dcraw_emu as the plug-in), best of the same number of runs taken in turn with the floor's, as
// "answer_ms" and "answer_over_floor", and a last line with the median of those ratios.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/pixels/image_formats.h"
#include "display_floor.h"
#include "raw_pipeline.h"

namespace fs = std::filesystem;

namespace {

// One cold display answer: a fresh state over a cache of its own, made before the clock starts.
class ColdAnswers {
 public:
  explicit ColdAnswers(const fs::path& work) : work_(work) {}

  // A RAW file's answer is its quick file, as the single view's first request gets it; its
  // rendering in the background is left out.
  tovrel::Result<double> time(const fs::path& file) {
    const bool raw = tovrel::is_raw(file);
    const fs::path own = work_ / ("run-" + std::to_string(runs_++));
    const auto state = raw ? tovrel::bench::pipeline_with_dcraw_emu(own)
                           : std::make_shared<tovrel::PipelineState>(tovrel::PipelineSetup{.cache_root = own / "cache"});
    const tovrel::bench::Clock::time_point start = tovrel::bench::Clock::now();
    const tovrel::Result<tovrel::DisplayImage> shown = tovrel::prepare_display(
        *state, file, tovrel::bench::FLOOR_DISPLAY_SIZE, tovrel::DisplayOptions{.quick = raw, .refine_in_background = false});
    const double seconds = tovrel::bench::seconds_since(start);
    if (!shown) return tovrel::fail(shown.error());
    return seconds;
  }

 private:
  fs::path work_;
  std::size_t runs_ = 0;
};

double rounded_ms(double seconds) { return std::round(seconds * 10000) / 10; }

}  // namespace

int main(int argc, char** argv) {
  const tovrel::bench::Usage usage{"display_floor", "display_floor [--runs N] [--answer] FILE..."};
  std::size_t runs = 5;
  bool answer = false;
  std::vector<fs::path> files;
  tovrel::bench::CommandLine line(argc, argv, usage);
  while (line.next()) {
    if (line.word() == "--runs") {
      runs = line.count();
    } else if (line.word() == "--answer") {
      answer = true;
    } else if (line.is_option()) {
      line.fail("unknown option " + line.word());
    } else {
      files.emplace_back(line.word());
    }
  }
  if (files.empty()) usage.fail("no file given");
  tovrel::bench::FloorDecoder decoder;
  if (decoder.handle == nullptr) usage.fail("TurboJPEG did not start");
  const fs::path work = tovrel::bench::make_work_folder(usage, "tovrel-display-floor");
  ColdAnswers answers(work);
  std::vector<double> ratios;
  int status = 0;
  for (const fs::path& file : files) {
    const bool raw = tovrel::is_raw(file);
    double best_floor = 0, best_answer = 0;
    nlohmann::ordered_json row{{"path", file.string()}};
    for (std::size_t i = 0; i < runs; ++i) {
      const tovrel::Result<double> floor = tovrel::bench::best_of(1, [&] {
        return raw ? tovrel::bench::raw_floor_run(decoder, file) : tovrel::bench::jpeg_floor_run(decoder, file);
      });
      const tovrel::Result<double> ours = answer ? answers.time(file) : tovrel::Result<double>(0.0);
      if (!floor || !ours) {
        row["error"] = floor ? ours.error() : floor.error();
        break;
      }
      best_floor = i == 0 ? *floor : std::min(best_floor, *floor);
      best_answer = i == 0 ? *ours : std::min(best_answer, *ours);
    }
    if (row.contains("error")) {
      status = 1;
    } else {
      row["floor_ms"] = rounded_ms(best_floor);
      if (answer) {
        row["answer_ms"] = rounded_ms(best_answer);
        row["answer_over_floor"] = std::round(best_answer / best_floor * 1000) / 1000;
        ratios.push_back(best_answer / best_floor);
      }
    }
    std::printf("%s\n", row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }
  if (answer && !ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    const nlohmann::ordered_json summary{{"files", ratios.size()},
                                         {"median_answer_over_floor", std::round(ratios[ratios.size() / 2] * 1000) / 1000}};
    std::printf("%s\n", summary.dump().c_str());
  }
  tovrel::bench::finish_work_folder(work, false);
  return status;
}
