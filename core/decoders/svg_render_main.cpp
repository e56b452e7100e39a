// The SVG renderer process: tovrel-svg-render DOCUMENT CPU_SECONDS MEMORY_BYTES. It limits itself
// before it reads anything, so a document that runs away is stopped by the system (SIGXCPU, or an
// allocation that fails) even if the parent's wall-clock limit were never reached.
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/decoders/svg_decoder.h"
#include "core/platform/file_io.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_WRITE_FAILED = 3;

bool parse_number(std::string_view text, std::uint64_t* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc{} && end == text.data() + text.size();
}

bool set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  return ::setrlimit(resource, &limit) == 0;
}

std::string sides_of(std::uint32_t width, std::uint32_t height) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(width >> (8 * i));
    bytes[static_cast<std::size_t>(4 + i)] = static_cast<char>(height >> (8 * i));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t cpu_seconds = 0, memory_bytes = 0;
  if (argc != 4 || !parse_number(argv[2], &cpu_seconds) || !parse_number(argv[3], &memory_bytes)) {
    return EXIT_USAGE;
  }
  // SIGXCPU at the soft limit; the hard limit one second later kills even a process that caught it.
  if (!set_limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1) ||
      (tovrel::SVG_MEMORY_LIMIT_APPLIES && !set_limit(RLIMIT_AS, memory_bytes, memory_bytes)) ||
      !set_limit(RLIMIT_CORE, 0, 0)) {
    return EXIT_USAGE;
  }

  const tovrel::Result<std::string> document = tovrel::platform::read_file(argv[1], tovrel::MAX_SVG_BYTES);
  if (!document) {
    (void)tovrel::platform::write_all(STDERR_FILENO, "读取SVG失败: " + document.error());
    return tovrel::SVG_RENDERER_REFUSED;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(document->data());
  const tovrel::Result<tovrel::DecodedImage> image = tovrel::render_svg_in_process({bytes, document->size()});
  if (!image) {
    (void)tovrel::platform::write_all(STDERR_FILENO, image.error());
    return tovrel::SVG_RENDERER_REFUSED;
  }
  const auto pixels = image->pixels();
  if (!tovrel::platform::write_all(STDOUT_FILENO, sides_of(image->width(), image->height())) ||
      !tovrel::platform::write_all(STDOUT_FILENO, {reinterpret_cast<const char*>(pixels.data()), pixels.size()})) {
    return EXIT_WRITE_FAILED;
  }
  return 0;
}
