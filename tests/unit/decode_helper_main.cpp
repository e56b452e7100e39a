// The main of every test executable that decodes pictures: it forks the limited decode helper
// before the first thread, as the program's entry does, so SVG and HEIF pictures are decoded as the
// program decodes them.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/decoders/limited_decode.h"

int main(int argc, char** argv) {
  if (const tovrel::Status started = tovrel::start_limited_decoder(tovrel::limited_decode_kinds()); !started) {
    std::fprintf(stderr, "no decode helper: %s\n", started.error().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
