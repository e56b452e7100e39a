// BLAKE3 per byte, ours at every vector width this processor runs against Debian's b3sum on one
// thread, over the same file in the page cache. Run by hand; see bench/README.md.
//
//   blake3_bench [--mib N] [--runs R] [--dir FOLDER]
//
// b3sum maps the file and hashes it; ours maps it too and hashes the mapping in one update, so both
// sides pay the same page faults. b3sum's figure also holds its process start, well under a
// millisecond against the hundreds a run takes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/base/blake3.h"

namespace {

namespace fs = std::filesystem;
using tovrel::Blake3;
using tovrel::bench::Clock;
using tovrel::bench::seconds_since;

struct Options {
  size_t mib = 1024;
  size_t runs = 5;
  std::optional<fs::path> dir;
};

const tovrel::bench::Usage USAGE{"blake3_bench", "blake3_bench [--mib N] [--runs R] [--dir FOLDER]"};

Options parse_options(int argc, char** argv) {
  Options options;
  tovrel::bench::read_command_line(argc, argv, USAGE,
                                   {tovrel::bench::count_option("--mib", options.mib),
                                    tovrel::bench::count_option("--runs", options.runs),
                                    tovrel::bench::folder_option("--dir", options.dir)});
  return options;
}

const char* simd_name(Blake3::Simd simd) {
  switch (simd) {
    case Blake3::Simd::Portable: return "portable (1 lane)";
    case Blake3::Simd::Sse41: return "SSE4.1 (4 lanes)";
    case Blake3::Simd::Avx2: return "AVX2 (8 lanes)";
    case Blake3::Simd::Avx512: return "AVX-512 (16 lanes)";
  }
  return "?";
}

double ours_seconds(const fs::path& file, Blake3::Simd simd) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) USAGE.fail("cannot open " + file.string());
  const auto size = static_cast<size_t>(fs::file_size(file));
  const auto start = Clock::now();
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) USAGE.fail("cannot map " + file.string());
  Blake3 hasher(simd);
  hasher.update(std::span(static_cast<const std::uint8_t*>(mapped), size));
  volatile std::uint8_t first = hasher.finalize()[0];
  (void)first;
  ::munmap(mapped, size);
  const double seconds = seconds_since(start);
  ::close(fd);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path work = tovrel::bench::make_work_folder(USAGE, "tovrel-blake3-bench", options.dir);
  const fs::path file = work / "random.bin";
  {
    std::vector<std::uint64_t> words(1 << 17);  // 1 MiB
    std::mt19937_64 random(20250307);
    std::ofstream out(file, std::ios::binary);
    for (size_t i = 0; i < options.mib; ++i) {
      for (auto& word : words) word = random();
      out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
    }
  }
  const double bytes = double(options.mib) * 1024 * 1024;
  (void)ours_seconds(file, Blake3::best_simd());  // brings the file into the page cache

  const bool have_b3sum = tovrel::bench::run_program({"b3sum", "--version"});
  const std::vector<Blake3::Simd> widths = Blake3::supported_simd();
  // Every run times the peer and each width in turn, so a burst of load elsewhere on the machine
  // falls on all of them alike and the best of each is taken under the same conditions.
  double peer = 1e30;
  std::vector<double> ours(widths.size(), 1e30);
  for (size_t run = 0; run < options.runs; ++run) {
    if (have_b3sum) {
      const auto seconds = tovrel::bench::timed_run({"b3sum", "--num-threads", "1", "--no-names", file.string()});
      if (!seconds) USAGE.fail("b3sum failed");
      peer = std::min(peer, *seconds);
    }
    for (size_t i = 0; i < widths.size(); ++i) ours[i] = std::min(ours[i], ours_seconds(file, widths[i]));
  }

  std::printf("\nblake3_bench: %zu MiB of random bytes in the page cache, best of %zu runs, one thread\n", options.mib,
              options.runs);
  std::printf("%-34s %10s %14s\n", "", "GB/s", "x b3sum");
  if (have_b3sum) std::printf("%-34s %10.2f %14s\n", "b3sum --num-threads 1 (peer)", bytes / peer / 1e9, "1.00");
  for (size_t i = 0; i < widths.size(); ++i) {
    char ratio[16] = "-";
    if (have_b3sum) std::snprintf(ratio, sizeof ratio, "%.2f", peer / ours[i]);
    std::printf("%-34s %10.2f %14s%s\n", (std::string("Tovrel ") + simd_name(widths[i])).c_str(), bytes / ours[i] / 1e9,
                ratio, widths[i] == Blake3::best_simd() ? "   <- used here" : "");
  }
  if (!have_b3sum) std::printf("note: b3sum is not installed (Debian package b3sum): no peer figure\n");
  tovrel::bench::finish_work_folder(work, /*keep=*/false);
  return 0;
}
