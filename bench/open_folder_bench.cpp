// Opening a big folder as the back end sees it: scan_folder, then flags_resolve over every file in
// the page's chunks of 400 with an empty index (every file hashed), at several folder sizes; then
// start-up's load of a flags.json of 60,000 and 150,000 entries. Run by hand; see bench/README.md.
//
//   open_folder_bench [--counts 1000,5000,20000] [--file-bytes N] [--dir FOLDER] [--keep] [--warm-only]
//
// The files are written once for the largest count, each with its own bytes at all three places a
// fingerprint samples, so no two hash alike and every hash reads its own data; a smaller folder
// holds hard links to the first of them (new paths, so the index knows none of them).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/folder_commands.h"
#include "app/flags/fingerprint.h"
#include "app/flags/flags_index.h"
#include "core/platform/file_io.h"
#include "flags_bench_support.h"
#include "shell/bridge_protocol.h"
#include "shell/task_runtime.h"

namespace {

namespace fs = std::filesystem;
using tovrel::bench::Clock;
using tovrel::bench::seconds_since;

struct Options {
  std::vector<size_t> counts = {1000, 5000, 20000};
  size_t file_bytes = 800'000;  // above the whole-file limit: three samples, as for any real picture
  std::optional<fs::path> dir;
  bool keep = false;
  bool cold = true;  // drop the page cache for a cold run first; it slows every program on the machine
};

const tovrel::bench::Usage USAGE{"open_folder_bench",
                                 "open_folder_bench [--counts 1000,5000,20000] [--file-bytes N] [--dir FOLDER] [--keep] [--warm-only]"};

Options parse_options(int argc, char** argv) {
  Options options;
  const tovrel::bench::Option counts{"--counts", [&options](tovrel::bench::CommandLine& line) {
    options.counts.clear();
    std::stringstream list(line.value());
    for (std::string item; std::getline(list, item, ',');) {
      const auto count = tovrel::bench::parse_positive(item);
      if (!count) line.fail("not a positive number: " + item);
      options.counts.push_back(*count);
    }
    if (options.counts.empty()) line.fail("no counts given");
  }};
  tovrel::bench::read_command_line(argc, argv, USAGE,
                                   {counts, tovrel::bench::count_option("--file-bytes", options.file_bytes),
                                    tovrel::bench::folder_option("--dir", options.dir),
                                    tovrel::bench::switch_option("--keep", options.keep),
                                    tovrel::bench::switch_option("--warm-only", options.cold, false)});
  std::sort(options.counts.begin(), options.counts.end());
  return options;
}

std::string file_name(size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%05zu.jpg", i);
  return name;
}

// Pseudo-random bytes from the file's own seed: cheap to make, and never alike across files.
void make_files(const fs::path& dir, size_t count, size_t file_bytes) {
  std::vector<std::uint64_t> words((file_bytes + 7) / 8);
  for (size_t i = 0; i < count; ++i) {
    std::mt19937_64 random(i + 1);
    for (auto& word : words) word = random();
    std::ofstream(dir / file_name(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(file_bytes));
    if ((i + 1) % 2000 == 0) {
      std::printf("  %zu of %zu files written\n", i + 1, count);
      std::fflush(stdout);
    }
  }
  ::sync();
}

// The resident and peak memory of this process, in MB, from /proc/self/status.
std::pair<double, double> memory_mb() {
  std::ifstream status("/proc/self/status");
  double rss = 0;
  double peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024.0;
  }
  return {rss, peak};
}

// The first three figures of /proc/loadavg: how busy the machine was while this ran.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Opening {
  double scan = 0;     // scan_folder and its answer encoded as the bridge sends it
  double resolve = 0;  // every chunk of flags_resolve, one after another as the page sends them
  size_t listed = 0;
};

// scan_folder's listing and the seconds it took, its answer encoded as the bridge sends it.
std::pair<tovrel::ordered_json, double> scan(const fs::path& folder, tovrel::CommandContext& context) {
  const auto start = Clock::now();
  auto scanned = tovrel::scan_folder(tovrel::Args("scan_folder", {{"dir", folder.string()}}), context);
  if (!scanned) USAGE.fail("scan_folder failed: " + scanned.error());
  auto text = std::get<tovrel::shell::JsonText>(std::move(scanned).value());
  const std::string answer = tovrel::shell::encode_answer(text);
  const double seconds = seconds_since(start);
  auto listing = tovrel::parse_json_strict(text.text);
  if (!listing) USAGE.fail("scan_folder answered no JSON: " + listing.error());
  return {std::move(*listing), seconds};
}

Opening open_folder(const fs::path& folder, const fs::path& data_root, tovrel::shell::TaskRuntime& runtime) {
  tovrel::AppState app;
  app.data_root = data_root;  // a fresh, empty index: every file is new
  tovrel::CommandContext context = tovrel::bench::context_on(app, runtime);
  Opening opening;
  const auto [listing, scan_seconds] = scan(folder, context);
  opening.scan = scan_seconds;
  opening.listed = listing.size();

  const auto start = Clock::now();
  tovrel::bench::resolve_in_page_chunks(
      listing.size(),
      [&listing](size_t i) {
        const auto& entry = listing[i];
        return tovrel::json{{"path", entry["path"]}, {"size", entry["size"]}, {"mtime", entry["modified"]}};
      },
      context, USAGE);
  opening.resolve = seconds_since(start);
  return opening;
}

// A flags.json of `entries` flagged contents, each with one cached identity, as start-up reads it.
double load_index_seconds(const fs::path& data_root, size_t entries) {
  tovrel::Index index;
  for (size_t i = 0; i < entries; ++i) {
    char fingerprint[40];
    std::snprintf(fingerprint, sizeof fingerprint, "b3:%032zx", i * 2654435761u);
    const std::string path = "/photos/2025/session-" + std::to_string(i / 1000) + "/" + file_name(i);
    index.by_fp[fingerprint] = tovrel::Entry{i % 2 ? "keep" : "reject", 24'000'000 + i, "2025-03-07T21:04:05.123456700+08:00", {path}};
    index.by_path[tovrel::file_identity_key(path, 24'000'000 + i, 1'741'352'645'123'456'700)] = fingerprint;
  }
  fs::create_directories(data_root);
  if (auto saved = tovrel::save_index(data_root, index); !saved) USAGE.fail("cannot write flags.json: " + saved.error());
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const auto store = tovrel::load_index(data_root);
    best = std::min(best, seconds_since(start));
    if (store->copy().index.by_fp.size() != entries) USAGE.fail("flags.json did not load whole");
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path work = tovrel::bench::make_work_folder(USAGE, "tovrel-open-bench", options.dir);
  std::printf("work folder %s\n", work.c_str());

  const size_t largest = options.counts.back();
  const fs::path all = work / ("folder-" + std::to_string(largest));
  fs::create_directories(all);
  std::printf("writing %zu files of %zu bytes ...\n", largest, options.file_bytes);
  std::fflush(stdout);
  make_files(all, largest, options.file_bytes);
  for (const size_t count : options.counts) {
    if (count == largest) continue;
    const fs::path folder = work / ("folder-" + std::to_string(count));
    fs::create_directories(folder);
    for (size_t i = 0; i < count; ++i) fs::create_hard_link(all / file_name(i), folder / file_name(i));
  }

  tovrel::shell::TaskRuntime runtime;
  const double memory_before = memory_mb().first;
  bool cold_is_cold = true;
  std::printf("\nopen_folder_bench: files of %zu bytes (%s), %u threads, load average %s\n", options.file_bytes,
              options.file_bytes > tovrel::FINGERPRINT_WHOLE_LIMIT ? "three distinct 256 KiB samples each" : "hashed whole",
              std::thread::hardware_concurrency(), load_average().c_str());
  std::printf("%8s %12s %12s %14s %14s %12s %12s\n", "files", "scan ms", "scan us/file", "resolve cold s",
              "resolve warm s", "RSS MB", "peak MB");
  std::vector<double> scans;
  for (const size_t count : options.counts) {
    const fs::path folder = work / ("folder-" + std::to_string(count));
    std::optional<Opening> cold;
    if (options.cold) {
      cold_is_cold = tovrel::bench::drop_page_cache() && cold_is_cold;
      cold = open_folder(folder, work / ("data-cold-" + std::to_string(count)), runtime);
    }
    const Opening warm = open_folder(folder, work / ("data-warm-" + std::to_string(count)), runtime);
    if ((cold && cold->listed != count) || warm.listed != count) USAGE.fail("scan_folder did not list every file");
    const auto [rss, peak] = memory_mb();
    // The scan takes milliseconds, so a moment's load elsewhere shows: the best of a few.
    double best_scan = cold ? std::min(cold->scan, warm.scan) : warm.scan;
    tovrel::AppState app;
    tovrel::CommandContext context = tovrel::bench::context_on(app, runtime);
    for (int again = 0; again < 4; ++again) best_scan = std::min(best_scan, scan(folder, context).second);
    scans.push_back(best_scan);
    char cold_resolve[32] = "-";
    if (cold) std::snprintf(cold_resolve, sizeof cold_resolve, "%.2f", cold->resolve);
    std::printf("%8zu %12.1f %12.2f %14s %14.2f %12.0f %12.0f\n", count, 1000 * best_scan, 1e6 * best_scan / double(count),
                cold_resolve, warm.resolve, rss - memory_before, peak);
  }
  if (scans.size() >= 2) {
    const double files_ratio = double(options.counts.back()) / double(options.counts.front());
    std::printf("scan time grows %.1fx for %.1fx the files\n", scans.back() / scans.front(), files_ratio);
  }

  // Start-up reads it on a thread of its own while it builds the window; the flag commands wait for it.
  std::printf("\nstart-up's load of flags.json (each entry a flag and one cached identity), best of 3\n");
  std::vector<double> loads;
  for (const size_t entries : {size_t{60'000}, size_t{150'000}}) {
    loads.push_back(load_index_seconds(work / ("data-index-" + std::to_string(entries)), entries));
    std::printf("%8zu entries %10.3f s\n", entries, loads.back());
  }
  std::printf("load time grows %.1fx for 2.5x the entries\n", loads[1] / loads[0]);
  std::printf("load average at the end %s\n", load_average().c_str());

  if (!cold_is_cold) std::printf("note: the page cache could not be dropped (needs root): cold is not cold\n");
  std::printf("RSS MB is the growth of this process over the runs (the back end without its window).\n");
  tovrel::bench::finish_work_folder(work, options.keep);
  return 0;
}
