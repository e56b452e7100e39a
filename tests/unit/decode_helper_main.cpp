// The main of every test executable that decodes pictures: it forks the limited decode helper
// before the first thread, as the program's entry does, so SVG pictures are drawn as the program
// draws them.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/decoders/limited_decode.h"
#include "core/decoders/svg_decoder.h"

namespace {

constexpr tovrel::LimitedDecodeEntry LIMITED_DECODE_KINDS[] = {
    {tovrel::LimitedDecodeKind::Svg, tovrel::render_svg_file},
};

}  // namespace

int main(int argc, char** argv) {
  if (const tovrel::Status started = tovrel::start_limited_decoder(LIMITED_DECODE_KINDS); !started) {
    std::fprintf(stderr, "no decode helper: %s\n", started.error().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
