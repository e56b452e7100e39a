// How fast the resampler makes display files and thumbnails, beside libvips' resize on the same
// picture. A benchmark, not a test: it prints figures and judges nothing.
//   resample_bench [repeats]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/pixels/resample.h"

namespace {

namespace fs = std::filesystem;
using tovrel::DecodedImage;
using tovrel::PixelLayout;
using tovrel::ResampleFilter;
using tovrel::bench::Clock;
using tovrel::bench::run_program;

// A busy photograph stand-in: smooth gradients with fine noise, so no filter meets flat areas only.
DecodedImage make_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  DecodedImage image = std::move(DecodedImage::create(width, height, layout)).value();
  // The fixed seed gives the same picture in every run, so figures from two runs compare the same
  // work; the unsigned arithmetic simply wraps at 32 bits.
  std::uint32_t noise = 12345;
  const unsigned channels = tovrel::channel_count(layout);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        // The gradient stays below 200 and the top five bits of the noise add 0 to 31, so a colour
        // channel reaches at most 230. At x 230, y 70 the three gradients are 20, 28 and 37. Alpha
        // starts at 255 and the clamp holds it there, so RGBA pictures are fully opaque.
        const unsigned base = c == 3 ? 255 : (x * (c + 1) / 23 + y / (c + 7)) % 200;
        *row++ = static_cast<std::uint8_t>(std::min(255u, base + (noise >> 27)));
      }
    }
  }
  return image;
}

// The smallest time is kept rather than the mean, because other work on the machine can only make
// a run longer. With `repeats` below 1 nothing would run and 1e300 would come back; main passes at
// least 1.
template <typename F>
double best_ms(int repeats, F&& run) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

// P6 holds three bytes per pixel with no padding, and the pixels go out as one block, so the image
// must be Rgb8; main checks the layout before calling.
void write_ppm(const DecodedImage& image, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << image.width() << " " << image.height() << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels().data()), static_cast<std::streamsize>(image.size_bytes()));
}

struct Case {
  const char* name;
  std::uint32_t width, height;  // the source
  std::uint32_t to_width, to_height;
  PixelLayout layout;
  ResampleFilter filter;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi reads a word that is not a number as 0, which the lower bound turns into one repeat.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The target sizes keep the 3:2 shape, rounded to whole pixels: 2048 × 4000 / 6000 = 1365.3
  // gives 1365, and 400 × 2 / 3 = 266.7 gives 267.
  const Case cases[] = {
      {"24 MP to a 2048 display file", 6000, 4000, 2048, 1365, PixelLayout::Rgb8, ResampleFilter::Triangle},
      {"24 MP to a 400 thumbnail", 6000, 4000, 400, 267, PixelLayout::Rgb8, ResampleFilter::Triangle},
      {"JPEG at 1/2 to 2048", 3000, 2000, 2048, 1365, PixelLayout::Rgb8, ResampleFilter::Triangle},
      {"JPEG at 1/8 to 400", 750, 500, 400, 267, PixelLayout::Rgb8, ResampleFilter::Triangle},
      {"24 MP RGBA to 2048", 6000, 4000, 2048, 1365, PixelLayout::Rgba8, ResampleFilter::Triangle},
      {"24 MP to 2048, area", 6000, 4000, 2048, 1365, PixelLayout::Rgb8, ResampleFilter::Area},
      {"24 MP to 512, nearest", 6000, 4000, 512, 341, PixelLayout::Rgb8, ResampleFilter::Nearest},
  };
  // The process id keeps the work folders of two benches running at once apart.
  const fs::path work = fs::temp_directory_path() / fmt::format("tovrel-bench-{}", ::getpid());
  fs::create_directories(work);
  // Without vips the bench still runs; its three columns then show a dash.
  const bool have_vips = run_program({"vips", "--version"});

  fmt::print("{:<30} {:>9} {:>16} {:>16} {:>14}\n", "best of " + std::to_string(repeats) + ", in ms", "tovrel",
             "vips resize, 1", "vips resize, all", "vips avg, 1");
  for (const Case& c : cases) {
    // Made before the clock starts, so generating the picture is in no figure.
    const DecodedImage source = make_picture(c.width, c.height, c.layout);
    // The result dies inside the lambda, so releasing it is part of the measured time.
    const double ours = best_ms(repeats, [&] {
      auto result = tovrel::resample(source, c.to_width, c.to_height, c.filter);
      if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
    });
    std::string resize_one = "-", resize_all = "-", baseline = "-";
    // A PPM has no alpha, and the vips commands below use a linear kernel, which would be no match
    // for nearest.
    if (have_vips && c.layout == PixelLayout::Rgb8 && c.filter != ResampleFilter::Nearest) {
      // vips runs as a program, so its figures are whole runs: start-up, reading the mapped .v
      // file and writing the result. `vips avg` (start-up and one pass over every pixel) shows how
      // much of that is not the resize.
      const fs::path ppm = work / "in.ppm", in = work / "in.v", out = work / "out.v";
      write_ppm(source, ppm);
      // Converted once, outside the timing, so that the timed runs read the .v file and don't
      // parse a PPM.
      run_program({"vips", "copy", ppm.string(), in.string()});
      // vips resize takes a factor, not a size: 2048 / 6000 = 0.3413, which applied to the height
      // of 4000 gives about 1365 as well.
      const std::string scale = fmt::format("{}", static_cast<double>(c.to_width) / c.width);
      const auto whole_run = [&](std::vector<std::string> arguments) {
        return fmt::format("{:.1f}", best_ms(repeats, [&] { run_program(arguments); }));
      };
      resize_one = whole_run({"vips", "--vips-concurrency=1", "resize", in.string(), out.string(), scale, "--kernel=linear"});
      resize_all = whole_run({"vips", "resize", in.string(), out.string(), scale, "--kernel=linear"});
      baseline = whole_run({"vips", "--vips-concurrency=1", "avg", in.string()});
    }
    fmt::print("{:<30} {:>9.1f} {:>16} {:>16} {:>14}\n", c.name, ours, resize_one, resize_all, baseline);
  }
  // With an error code remove_all reports failure instead of throwing, so a folder that can't be
  // removed doesn't end the bench with an exception.
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
