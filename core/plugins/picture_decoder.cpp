#include "core/plugins/picture_decoder.h"

#include "core/image/image_loader.h"
#include "core/pixels/image_formats.h"
#include "core/plugins/heif_road.h"
#include "core/plugins/raw_decoder.h"

namespace tovrel {

DecodeResult decode_image_with_plugins(const PluginContext& context, const std::filesystem::path& file,
                                       std::uint32_t wanted_long_side) {
  if (is_raw(file)) return decode_raw_with_plugin(context, file, HalfSize::No);
  if (is_ffmpeg_format(file)) return decode_heif_family(context, file, Quick::No, 0);
  return decode_image(file, wanted_long_side);
}

}  // namespace tovrel
