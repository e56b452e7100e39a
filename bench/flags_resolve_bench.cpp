// flags_resolve over a folder of new 24 MP JPEGs, cold (page cache dropped) and warm, with Debian's
// b3sum over the same files in the same run as the peer figure. Run by hand; see bench/README.md.
//
//   flags_resolve_bench [--count N] [--bases K] [--dir FOLDER] [--keep]
//
// The files are K real JPEGs made with ImageMagick and N copies of them that differ in a JPEG
// comment segment (ITU-T T.81, B.2.4.5) right after the start-of-image marker, so every copy has
// its own content and fingerprint while costing no encoding time.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/flags/flags_index.h"
#include "core/platform/file_io.h"
#include "flags_bench_support.h"

namespace {

namespace fs = std::filesystem;
using tovrel::bench::Clock;
using tovrel::bench::run_program;
using tovrel::bench::seconds_since;

struct Options {
  size_t count = 2000;
  // Copies take the bases in turn, so raising this buys more varied picture data at the price of
  // one full encode each; every base also stays in memory while the copies are written.
  size_t bases = 2;
  std::optional<fs::path> dir;
  bool keep = false;
};

const tovrel::bench::Usage USAGE{"flags_resolve_bench", "flags_resolve_bench [--count N] [--bases K] [--dir FOLDER] [--keep]"};

Options parse_options(int argc, char** argv) {
  Options options;
  // Each option is tied to a field of `options`, so a switch left out keeps the default set in the
  // struct.
  tovrel::bench::read_command_line(argc, argv, USAGE,
                                   {tovrel::bench::count_option("--count", options.count),
                                    tovrel::bench::count_option("--bases", options.bases),
                                    tovrel::bench::folder_option("--dir", options.dir),
                                    tovrel::bench::switch_option("--keep", options.keep)});
  return options;
}

// Returns the copies in index order and sets `total_bytes` to the sum of their sizes; the bases
// are not counted.
std::vector<fs::path> make_files(const fs::path& dir, const Options& options, std::uintmax_t& total_bytes) {
  std::vector<std::string> bases;
  for (size_t k = 0; k < options.bases; ++k) {
    const fs::path base = dir / ("base-" + std::to_string(k) + ".jpg");
    std::printf("making base picture %zu of %zu (6000x4000, quality 90) ...\n", k + 1, options.bases);
    std::fflush(stdout);
    // Each base gets its own seed, hence its own noise, and the noise keeps the smooth gradient
    // from compressing to almost nothing.
    if (!run_program({"convert", "-size", "6000x4000", "gradient:#305070-#d0a080", "-seed", std::to_string(k + 1),
                      "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90", base.string()})) {
      USAGE.fail("ImageMagick's convert failed or is not installed");
    }
    auto bytes = tovrel::platform::read_file(base);
    // The splice below cuts each base after its first two bytes, so a file too short for that must
    // not get through.
    if (!bytes || bytes->size() < 4) USAGE.fail("cannot read the base picture back");
    bases.push_back(std::move(bytes).value());
    // From here the base lives only in memory, which leaves the folder with nothing but the
    // copies.
    fs::remove(base);
  }
  std::vector<fs::path> files;
  total_bytes = 0;
  for (size_t i = 0; i < options.count; ++i) {
    const std::string& base = bases[i % bases.size()];
    const std::string comment = "tovrel bench copy " + std::to_string(i);
    // Copy 7 has a 19-byte comment, so the length is 21 and goes out high byte first as 00 15.
    const size_t segment_length = comment.size() + 2;  // the length field counts itself
    std::string bytes = base.substr(0, 2);              // SOI
    bytes += '\xFF';
    bytes += '\xFE';                                    // COM
    bytes += static_cast<char>(segment_length >> 8);
    bytes += static_cast<char>(segment_length & 0xFF);
    bytes += comment;
    // Copying resumes at offset 2 because the start-of-image marker is already in place; copy 7
    // ends up 23 bytes longer than its base.
    bytes.append(base, 2);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05zu.jpg", i);
    const fs::path file = dir / name;
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total_bytes += bytes.size();
    files.push_back(file);
    if ((i + 1) % 200 == 0) {
      std::printf("  %zu of %zu copies written\n", i + 1, options.count);
      std::fflush(stdout);
    }
  }
  ::sync();
  return files;
}

// One pass of the page's resolve over the folder, in its chunks, on an index that knows `app` holds.
double resolve_pass(tovrel::AppState& app, const std::vector<fs::path>& files) {
  // Built on the first call, before the clock starts, and shared by the later passes, so no timing
  // includes its construction.
  static tovrel::shell::TaskRuntime runtime;
  tovrel::CommandContext context = tovrel::bench::context_on(app, runtime);
  const auto start = Clock::now();
  // The timed span includes building the JSON entries. Size and mtime are zero in every pass, so a
  // repeated pass sends exactly the same entries.
  tovrel::bench::resolve_in_page_chunks(
      files.size(),
      [&files](size_t i) { return tovrel::json{{"path", files[i].string()}, {"size", 0}, {"mtime", 0}}; }, context,
      USAGE);
  return seconds_since(start);
}

// Each call needs a `data_root` of its own, or what an earlier pass stored there could answer for
// this one.
double resolve_new_files(const fs::path& data_root, const std::vector<fs::path>& files) {
  tovrel::AppState app;
  app.data_root = data_root;  // a fresh, empty index: every file is new
  return resolve_pass(app, files);
}

// One process takes all the files, so its start-up is counted once in the time.
std::optional<double> b3sum_pass(const std::vector<fs::path>& files) {
  std::vector<std::string> words = {"b3sum", "--no-names"};
  for (const auto& file : files) words.push_back(file.string());
  return tovrel::bench::timed_run(words);
}

// Files per second: 2000 files in 4 s give "500.0". An empty time, as when b3sum is missing, gives
// "n/a".
std::string rate(size_t files, std::optional<double> seconds) {
  if (!seconds) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(files) / *seconds);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path work = tovrel::bench::make_work_folder(USAGE, "tovrel-flags-bench", options.dir);
  const fs::path pictures = work / "pictures";
  fs::create_directories(pictures);
  std::printf("work folder %s\n", work.c_str());

  std::uintmax_t total_bytes = 0;
  const std::vector<fs::path> files = make_files(pictures, options, total_bytes);
  const double mean_mb = static_cast<double>(total_bytes) / static_cast<double>(files.size()) / 1e6;

  // Pages still waiting to be written cannot be dropped, so this relies on the sync that ends
  // `make_files`.
  bool cold_is_cold = tovrel::bench::drop_page_cache();
  const double ours_cold = resolve_new_files(work / "data-cold", files);
  // Must follow the cold pass, which has just brought the parts it read into the page cache.
  const double ours_warm = resolve_new_files(work / "data-warm", files);
  // One state serves two passes: the first fills its index and its time is discarded, the second
  // measures files already known.
  tovrel::AppState known;
  known.data_root = work / "data-known";
  (void)resolve_pass(known, files);
  const double ours_known = resolve_pass(known, files);

  const bool have_b3sum = run_program({"b3sum", "--version"});
  std::optional<double> peer_cold;
  std::optional<double> peer_warm;
  if (have_b3sum) {
    // The passes above left file data cached, so b3sum needs a fresh drop. The call stands first
    // in the `&&` so that it runs even after an earlier failure; one failed drop keeps the flag
    // false.
    cold_is_cold = tovrel::bench::drop_page_cache() && cold_is_cold;
    peer_cold = b3sum_pass(files);
    peer_warm = b3sum_pass(files);
  }

  std::printf("\nflags_resolve_bench: %zu new JPEGs of 6000x4000 (mean %.1f MB), resolved %zu at a time\n",
              files.size(), mean_mb, tovrel::bench::PAGE_CHUNK);
  std::printf("%-44s %14s %14s\n", "", "cold files/s", "warm files/s");
  std::printf("%-44s %14s %14s\n", "Tovrel flags_resolve (new files, hashed)", rate(files.size(), ours_cold).c_str(),
              rate(files.size(), ours_warm).c_str());
  std::printf("%-44s %14s %14s\n", "b3sum over the same files (peer)", rate(files.size(), peer_cold).c_str(),
              rate(files.size(), peer_warm).c_str());
  // Known files are timed only with a warm page cache, hence the dash in the cold column.
  std::printf("%-44s %14s %14s\n", "Tovrel flags_resolve (known files, cache)", "-",
              rate(files.size(), ours_known).c_str());
  if (!cold_is_cold) {
    std::printf("note: the page cache could not be dropped (needs root), so the cold figures are not cold\n");
  }
  if (!have_b3sum) std::printf("note: b3sum is not installed (Debian package b3sum): no peer figures\n");
  // Pages times page size is the physical memory. With 16 GB the note appears above 12.8 GB of
  // pictures, since the cache has to share memory with everything else running.
  if (total_bytes > 0 && static_cast<double>(total_bytes) > 0.8 * static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                                                                 static_cast<double>(sysconf(_SC_PAGE_SIZE))) {
    std::printf("note: the files hardly fit in memory, so b3sum's warm pass still reads from the disk\n");
  }
  std::printf("Tovrel reads at most 768 KiB of each file (three samples); b3sum reads every byte.\n");

  tovrel::bench::finish_work_folder(work, options.keep);
  return 0;
}
