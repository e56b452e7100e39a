/*
 * Picks the install hint by the picture's kind, asking only the probe of the plug-in that kind
 * needs.
 */
#include "core/image/plugin_message.h"

#include "core/pixels/image_formats.h"

namespace tovrel {
namespace {

// The first test keeps an empty std::function from being called, which would throw
// std::bad_function_call.
bool present(const std::function<bool()>& probe) { return probe && probe(); }

}  // namespace

std::optional<std::string> plugin_missing_message(PictureKind kind, const PluginProbes& probes) {
  if (kind == PictureKind::Raw) {
    if (present(probes.raw_decoder_present)) return std::nullopt;
    return std::string(RAW_PLUGIN_MISSING_TEXT);
  }
  if (kind == PictureKind::HeifFamily && !present(probes.ffmpeg_present)) {
    return std::string(FFMPEG_PLUGIN_MISSING_TEXT);
  }
  return std::nullopt;
}

std::optional<std::string> plugin_missing_message(const std::filesystem::path& file, const PluginProbes& probes) {
  return plugin_missing_message(picture_kind(lower_extension(file)), probes);
}

}  // namespace tovrel
