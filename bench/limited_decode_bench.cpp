// What a limited decode costs per picture through the forked helper, beside what an exec of the
// whole program costs before it could draw anything: the road a helper mode started as
// /proc/self/exe would take. The program runs as `PROGRAM --apply-update` without its options,
// which loads every library of the window and ends at once; each figure is the median of N runs,
// the two taken in turn so a burst of load elsewhere falls on both.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/decoders/limited_decode.h"
#include "core/decoders/svg_decoder.h"

namespace {

using namespace tovrel;

constexpr LimitedDecodeEntry KINDS[] = {{LimitedDecodeKind::Svg, render_svg_file}};

double median_ms(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2] * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first thread, as the program's entry does.
  if (const Status started = start_limited_decoder(KINDS); !started) {
    std::fprintf(stderr, "no decode helper: %s\n", started.error().c_str());
    return 1;
  }
  const bench::Usage usage{"limited_decode_bench", "limited_decode_bench PROGRAM [--runs N]"};
  std::size_t runs = 21;
  std::filesystem::path program;
  bench::read_command_line(argc, argv, usage, {bench::count_option("--runs", runs)}, &program);

  const std::filesystem::path work = bench::make_work_folder(usage, "limited-decode-bench");
  const std::filesystem::path document = work / "small.svg";
  std::ofstream(document) << "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='48'>"
                             "<rect width='64' height='48' fill='#c33'/><circle cx='32' cy='24' r='12'/></svg>";
  std::vector<double> forked, executed;
  for (std::size_t run = 0; run < runs; ++run) {
    auto start = bench::Clock::now();
    if (const Result<DecodedImage> image = decode_svg_file(document); !image) usage.fail(image.error());
    forked.push_back(bench::seconds_since(start));
    start = bench::Clock::now();
    (void)bench::run_program({program.string(), "--apply-update"});  // ends with 2: no options
    executed.push_back(bench::seconds_since(start));
  }
  bench::finish_work_folder(work, false);
  const double fork_ms = median_ms(forked), exec_ms = median_ms(executed);
  std::printf("small SVG through the forked limited child: %8.1f ms\n", fork_ms);
  std::printf("exec of the whole program, doing nothing:   %8.1f ms\n", exec_ms);
  std::printf("exec / fork:                                %8.1f x\n", exec_ms / fork_ms);
}
