/*
 * Checks that is_software_renderer judges a renderer by its name alone.
 */
#include "shell/gl_renderer.h"

#include <gtest/gtest.h>

namespace tovrel::shell {
namespace {

TEST(GlRenderer, TellsCpuRasterisersFromGpus) {
  for (const char* software : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa X11 swrast",
                               "Google SwiftShader", "Software Rasterizer"}) {
    EXPECT_TRUE(is_software_renderer(software)) << software;
  }
  // The AMD name holds LLVM too, as the llvmpipe one does, so that word cannot decide; an empty
  // name counts as a GPU.
  for (const char* gpu : {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)",
                          "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2", ""}) {
    EXPECT_FALSE(is_software_renderer(gpu)) << gpu;
  }
}

}  // namespace
}  // namespace tovrel::shell
