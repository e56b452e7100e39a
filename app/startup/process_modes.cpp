#include "app/startup/process_modes.h"

#include <algorithm>

#include "core/decoders/svg_decoder.h"

namespace tovrel {
namespace {

constexpr LimitedDecodeEntry LIMITED_DECODE_KINDS[] = {
    {LimitedDecodeKind::Svg, render_svg_file},
};

}  // namespace

ProcessMode choose_process_mode(const std::vector<std::string>& args) {
  for (const ModeEntry& entry : PROCESS_MODES) {
    if (std::ranges::find(args, entry.argument) != args.end()) return entry.mode;
  }
  return ProcessMode::Application;
}

std::span<const LimitedDecodeEntry> limited_decode_kinds() { return LIMITED_DECODE_KINDS; }

}  // namespace tovrel
