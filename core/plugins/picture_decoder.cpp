#include "core/plugins/picture_decoder.h"

#include "core/image/image_loader.h"
#include "core/pixels/image_formats.h"
#include "core/plugins/heif_road.h"
#include "core/plugins/raw_decoder.h"

namespace tovrel {

DecodeResult decode_image_with_plugins(const PluginContext& context, Picture& picture, std::uint32_t wanted_long_side) {
  switch (picture.kind()) {
    case PictureKind::Raw: return decode_raw_with_plugin(context, picture, HalfSize::No);
    case PictureKind::HeifFamily: return decode_heif_family(context, picture, Quick::No, 0);
    // An SVG is drawn from its file in the limited child; an unknown format is refused unopened.
    case PictureKind::Svg:
    case PictureKind::Unsupported: return decode_image(picture.path(), wanted_long_side);
    default: break;
  }
  const Result<ByteSource*> source = picture.source();
  if (!source) return fail("打开图片失败: " + source.error());
  return decode_image(**source, picture.path(), wanted_long_side);
}

}  // namespace tovrel
