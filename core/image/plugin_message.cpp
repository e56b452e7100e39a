#include "core/image/plugin_message.h"

#include "core/base/guarded.h"
#include "core/pixels/image_formats.h"

namespace tovrel {
namespace {

Guarded<PluginProbes>& installed_probes() {
  static Guarded<PluginProbes> probes;
  return probes;
}

bool present(const std::function<bool()>& probe) { return probe && probe(); }

}  // namespace

void set_plugin_probes(PluginProbes probes) {
  installed_probes().with([&](PluginProbes& stored) { stored = std::move(probes); });
}

std::optional<std::string> plugin_missing_message(const std::filesystem::path& file) {
  // A copy, so a slow probe (it may touch the disk) runs without the lock held.
  return plugin_missing_message(file, installed_probes().copy());
}

std::optional<std::string> plugin_missing_message(const std::filesystem::path& file, const PluginProbes& probes) {
  if (is_raw(file)) {
    if (present(probes.raw_decoder_present)) return std::nullopt;
    return std::string(RAW_PLUGIN_MISSING_TEXT);
  }
  if (is_heic_avif(file) && !present(probes.ffmpeg_present)) return std::string(FFMPEG_PLUGIN_MISSING_TEXT);
  return std::nullopt;
}

}  // namespace tovrel
