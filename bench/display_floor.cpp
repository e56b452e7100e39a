// The floor of a first display answer for each picture named (display_floor.h), as one JSON line
// per file, {"path":"...","floor_ms":N}, for the window bench to set its figures beside. A file that
// cannot be measured gives {"path":"...","error":"..."} and the exit status 1.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/pixels/image_formats.h"
#include "display_floor.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const tovrel::bench::Usage usage{"display_floor", "display_floor [--runs N] FILE..."};
  std::size_t runs = 5;
  std::vector<fs::path> files;
  tovrel::bench::CommandLine line(argc, argv, usage);
  while (line.next()) {
    if (line.word() == "--runs") {
      runs = line.count();
    } else if (line.is_option()) {
      line.fail("unknown option " + line.word());
    } else {
      files.emplace_back(line.word());
    }
  }
  if (files.empty()) usage.fail("no file given");
  tovrel::bench::FloorDecoder decoder;
  if (decoder.handle == nullptr) usage.fail("TurboJPEG did not start");
  int status = 0;
  for (const fs::path& file : files) {
    const bool raw = tovrel::is_raw(file);
    const tovrel::Result<double> seconds = tovrel::bench::best_of(runs, [&] {
      return raw ? tovrel::bench::raw_floor_run(decoder, file) : tovrel::bench::jpeg_floor_run(decoder, file);
    });
    nlohmann::ordered_json row{{"path", file.string()}};
    if (seconds) {
      row["floor_ms"] = std::round(*seconds * 10000) / 10;
    } else {
      row["error"] = seconds.error();
      status = 1;
    }
    std::printf("%s\n", row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }
  return status;
}
