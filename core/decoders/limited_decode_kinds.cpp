// The decode kinds the limited child serves, one table for the program and the tests.
#include "core/decoders/heif_decoder.h"
#include "core/decoders/limited_decode.h"
#include "core/decoders/svg_decoder.h"

namespace tovrel {
namespace {

constexpr LimitedDecodeEntry LIMITED_DECODE_KINDS[] = {
    {LimitedDecodeKind::Svg, render_svg_file},
    {LimitedDecodeKind::Heif, decode_heif_body},
};

}  // namespace

std::span<const LimitedDecodeEntry> limited_decode_kinds() { return LIMITED_DECODE_KINDS; }

}  // namespace tovrel
