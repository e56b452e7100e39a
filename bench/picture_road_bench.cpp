// What one thumbnail, one display file and one image information cost in file work: how often the
// picture is opened and its metadata read by name, and how many cache keys are hashed, for a JPEG,
// a RAW file with an embedded preview and one without; and the time of each, the median of N rounds.
// With --against, another build of this benchmark measures the same pictures in the same run,
// taking turns with this one, and the ratio of the times follows.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "bench_support.h"
#include "core/analysis/image_info.h"
#include "core/cache/cache_keys.h"
#include "core/display/display.h"
#include "core/display/pipeline_state.h"
#include "core/display/thumbs.h"
#include "file_access_counter.h"
#include "raw_pipeline.h"

namespace fs = std::filesystem;
using tovrel::bench::Clock;
using tovrel::bench::run_program;
using tovrel::bench::seconds_since;

namespace {

using tovrel::bench::DCRAW_EMU;

constexpr std::uint32_t THUMB_SIZE = 400;
constexpr std::uint32_t DISPLAY_SIZE = 2048;

struct Picture {
  const char* label;
  const char* name;
};
constexpr Picture PICTURES[] = {
    {"JPEG", "picture.jpg"}, {"RAW with preview", "with_preview.dng"}, {"RAW without preview", "plain.dng"}};

enum class Road { Thumbnail, ThumbnailHit, Display, DisplayHit, Information };
constexpr std::pair<Road, const char*> ROADS[] = {{Road::Thumbnail, "thumbnail 400"},
                                                  {Road::ThumbnailHit, "thumbnail 400, cached"},
                                                  {Road::Display, "display 2048, first request"},
                                                  {Road::DisplayHit, "display 2048, recorded"},
                                                  {Road::Information, "image information"}};

// One road over one picture: the file work of its first call and its time.
struct Figures {
  std::uint64_t opens = 0;
  std::uint64_t stats = 0;
  std::uint64_t keys = 0;
  double seconds = 0;          // this round's time
  std::vector<double> rounds;  // every round's time, for the median
};

tovrel::Status call(tovrel::PipelineState& state, const fs::path& file, Road road) {
  if (road == Road::Thumbnail || road == Road::ThumbnailHit) {
    TOVREL_TRY(const tovrel::ThumbnailBytes bytes, tovrel::make_thumbnail(state, file, THUMB_SIZE));
    return {};
  }
  if (road == Road::Information) {
    TOVREL_TRY(const tovrel::ImageInfo info, tovrel::read_image_info(state, file));
    return {};
  }
  // The page's first request: a quick answer allowed, its refinement left out so nothing runs after.
  TOVREL_TRY(const tovrel::DisplayImage shown,
             tovrel::prepare_display(state, file, DISPLAY_SIZE, {.quick = true, .refine_in_background = false}));
  return {};
}

// An answer from the cache takes a tenth of a millisecond: its time is the mean of this many.
constexpr int HIT_CALLS = 200;

// One call of the road on a fresh cache, counted and timed; a hit road is called once before,
// uncounted, and its time is the mean of HIT_CALLS calls after the counted one.
tovrel::Result<Figures> measure_once(const fs::path& app, const fs::path& file, Road road) {
  const auto state = tovrel::bench::pipeline_with_dcraw_emu(app);
  const bool hit = road == Road::ThumbnailHit || road == Road::DisplayHit;
  if (road == Road::ThumbnailHit) TOVREL_CHECK(call(*state, file, Road::Thumbnail));
  if (road == Road::DisplayHit) TOVREL_CHECK(call(*state, file, Road::Display));
  Figures figures;
  {
    const std::uint64_t keys_before = tovrel::cache_keys_hashed();
    const tovrel::testing::FileAccessCounter counter(file);
    const auto start = Clock::now();
    TOVREL_CHECK(call(*state, file, road));
    figures.seconds = seconds_since(start);
    const tovrel::testing::FileAccesses accesses = counter.counted();
    figures.opens = accesses.opens;
    figures.stats = accesses.stats;
    figures.keys = tovrel::cache_keys_hashed() - keys_before;
  }
  if (hit) {
    const auto start = Clock::now();
    for (int i = 0; i < HIT_CALLS; ++i) TOVREL_CHECK(call(*state, file, road));
    figures.seconds = seconds_since(start) / HIT_CALLS;
  }
  return figures;
}

using Table = std::map<std::pair<int, int>, Figures>;

// The counts and time of the latest round, beside the times of all.
void add_round(Figures& kept, const Figures& latest) {
  std::vector<double> rounds = std::move(kept.rounds);
  rounds.push_back(latest.seconds);
  kept = latest;
  kept.rounds = std::move(rounds);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Every picture along every road once, each round's time kept beside the others.
void measure_round(const fs::path& pictures, const fs::path& work, int round, Table& table) {
  for (int p = 0; p < static_cast<int>(std::size(PICTURES)); ++p) {
    for (int r = 0; r < static_cast<int>(std::size(ROADS)); ++r) {
      const fs::path app = work / fmt::format("app-{}-{}-{}", round, p, r);
      const tovrel::Result<Figures> once = measure_once(app, pictures / PICTURES[p].name, ROADS[r].first);
      if (!once) {
        std::fprintf(stderr, "%s, %s: %s\n", PICTURES[p].label, ROADS[r].second, once.error().c_str());
        std::exit(1);
      }
      add_round(table[{p, r}], *once);
      fs::remove_all(app);
    }
  }
}

void write_raw(const Table& table, const fs::path& out) {
  std::ofstream file(out);
  for (const auto& [at, figures] : table) {
    file << at.first << ' ' << at.second << ' ' << figures.opens << ' ' << figures.stats << ' ' << figures.keys << ' '
         << figures.seconds << '\n';
  }
}

Table read_raw(const fs::path& in) {
  Table table;
  std::ifstream file(in);
  int p = 0, r = 0;
  Figures figures;
  while (file >> p >> r >> figures.opens >> figures.stats >> figures.keys >> figures.seconds) {
    table[{p, r}] = figures;
  }
  return table;
}

void make_pictures(const tovrel::bench::Usage& usage, const fs::path& pictures, const std::string& size) {
  const std::size_t x = size.find('x');
  if (x == std::string::npos) usage.fail("--size is WxH");
  const std::string quarter =
      fmt::format("{}x{}", std::stoul(size.substr(0, x)) / 4, std::stoul(size.substr(x + 1)) / 4);
  const std::string preview = (pictures / "preview.jpg").string();
  const std::string make_dng = TOVREL_SOURCE_DIR "/tests/fixtures/make_dng.py";
  // Soft clouds at a quarter of the size scaled up, as a camera's preview or a photograph compresses.
  if (!run_program({"convert", "-seed", "7", "-size", quarter, "plasma:#355c7d-#f8b195", "-resize", size + "!",
                    "-quality", "90", (pictures / "picture.jpg").string()}) ||
      !run_program({"convert", (pictures / "picture.jpg").string(), "-quality", "85", preview}) ||
      !run_program({"python3", make_dng, "--size", size, "--preview", preview,
                    (pictures / "with_preview.dng").string()}) ||
      !run_program({"python3", make_dng, "--size", size, (pictures / "plain.dng").string()})) {
    usage.fail("could not make the pictures (needs convert and python3)");
  }
}

std::string milliseconds(double seconds) { return fmt::format("{:.2f}", seconds * 1000); }

void print_table(const Table& ours, const Table* theirs) {
  std::printf("\n%-20s %-28s %6s %6s %5s %10s", "picture", "road", "opens", "stats", "keys", "ms");
  if (theirs) std::printf("   %18s %10s %7s", "against: o/s/k", "ms", "ratio");
  std::printf("\n");
  for (const auto& [at, figures] : ours) {
    std::printf("%-20s %-28s %6llu %6llu %5llu %10s", PICTURES[at.first].label, ROADS[at.second].second,
                static_cast<unsigned long long>(figures.opens), static_cast<unsigned long long>(figures.stats),
                static_cast<unsigned long long>(figures.keys), milliseconds(median(figures.rounds)).c_str());
    if (theirs) {
      const auto other = theirs->find(at);
      if (other == theirs->end()) {
        std::printf("   %18s", "-");
      } else {
        const Figures& o = other->second;
        std::printf("   %18s %10s %7.2f",
                    fmt::format("{}/{}/{}", o.opens, o.stats, o.keys).c_str(), milliseconds(median(o.rounds)).c_str(),
                    median(figures.rounds) / median(o.rounds));
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const tovrel::bench::Usage usage{
      "picture_road_bench",
      "picture_road_bench [--size WxH] [--runs N] [--against OTHER_BENCH] [--keep] [--pictures DIR --raw FILE]"};
  std::string size = "6000x4000";
  std::size_t runs = 3;
  bool keep = false;
  std::string against, raw_out;
  std::optional<fs::path> given_pictures;
  tovrel::bench::read_command_line(
      argc, argv, usage,
      {tovrel::bench::text_option("--size", size), tovrel::bench::count_option("--runs", runs),
       tovrel::bench::text_option("--against", against), tovrel::bench::switch_option("--keep", keep),
       tovrel::bench::folder_option("--pictures", given_pictures), tovrel::bench::text_option("--raw", raw_out)});
  if (!fs::exists(DCRAW_EMU)) usage.fail("needs dcraw_emu (Debian package libraw-bin)");
  const fs::path work = tovrel::bench::make_work_folder(usage, "tovrel-picture-road");

  // A peer run: the pictures are the caller's, and the figures go to a file for it to read.
  if (!raw_out.empty()) {
    if (!given_pictures) usage.fail("--raw needs --pictures");
    Table table;
    for (std::size_t run = 0; run < runs; ++run) measure_round(*given_pictures, work, static_cast<int>(run), table);
    write_raw(table, raw_out);
    tovrel::bench::finish_work_folder(work, false);
    return 0;
  }

  const fs::path pictures = work / "pictures";
  fs::create_directories(pictures);
  make_pictures(usage, pictures, size);
  std::printf("picture_road_bench: %s pictures (JPEG %.1f MB, DNG %.1f MB), one thread, files in the page cache\n",
              size.c_str(), static_cast<double>(fs::file_size(pictures / "picture.jpg")) / 1e6,
              static_cast<double>(fs::file_size(pictures / "plain.dng")) / 1e6);
  std::printf("opens and stats: of the picture file by this process (the plug-in's own are not counted); keys: cache "
              "keys hashed; ms: median of %zu rounds (from the cache: each round the mean of %d calls)\n",
              runs, HIT_CALLS);
  std::fflush(stdout);

  // Each round runs in a new process of each build, so neither measures in a heap or caches the
  // rounds before it have shaped; they take turns, so a burst of load elsewhere falls on both.
  const auto round_in_child = [&](const std::string& program, const std::string& name, std::size_t run, Table& into) {
    const fs::path out = work / fmt::format("{}-{}.txt", name, run);
    if (!run_program({program, "--runs", "1", "--pictures", pictures.string(), "--raw", out.string()})) {
      usage.fail("a round failed: " + program);
    }
    for (const auto& [at, figures] : read_raw(out)) add_round(into[at], figures);
  };
  Table ours, theirs;
  for (std::size_t run = 0; run < runs; ++run) {
    // Who goes first changes every round: the first rows of a round follow the last plug-in run.
    const bool ours_first = run % 2 == 1;
    if (ours_first) round_in_child("/proc/self/exe", "ours", run, ours);
    if (!against.empty()) round_in_child(against, "theirs", run, theirs);
    if (!ours_first) round_in_child("/proc/self/exe", "ours", run, ours);
  }
  print_table(ours, against.empty() ? nullptr : &theirs);
  if (!against.empty()) std::printf("\nratio: our time over the other build's (below 1: we are faster)\n");
  tovrel::bench::finish_work_folder(work, keep);
  return 0;
}
