#include "shell/rendering.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/platform/engine_environment.h"

namespace tovrel::shell {

namespace {

// WebKitGTK 2.46 and later paint with Skia; this variable of theirs keeps Skia off the GPU while
// compositing stays on. (Turning compositing off instead at times stops the window's frames.)
constexpr const char* CPU_RENDERING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Read by the web engine in each of its processes: "1" takes the system allocator.
constexpr const char* SYSTEM_MALLOC_VARIABLE = "Malloc";
// Read by the system allocator as a process starts.
constexpr const char* ARENA_COUNT_VARIABLE = "MALLOC_ARENA_MAX";

bool can_open(const std::filesystem::path& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A GPU is a DRM render node, or the device of a driver that brings its own GL, that we may open.
// Mesa without either can only rasterise in software.
bool has_usable_gpu() {
  std::error_code error;
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (std::string_view(node.path().filename().c_str()).starts_with("renderD") && can_open(node.path())) return true;
  }
  return can_open("/dev/nvidia0");
}

bool software_gl_forced() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  return forced && *forced && std::string_view(forced) != "0";
}

}  // namespace

void choose_rendering_before_threads() {
  if (software_gl_forced() || !has_usable_gpu()) platform::set_for_web_engine(CPU_RENDERING_VARIABLE, "1");
}

void choose_web_allocator_before_threads() {
  platform::set_for_web_engine(SYSTEM_MALLOC_VARIABLE, "1");
  platform::set_for_web_engine(ARENA_COUNT_VARIABLE, "2");
}

}  // namespace tovrel::shell
