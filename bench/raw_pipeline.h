// A pipeline for the benches that render RAW files: Debian's dcraw_emu as its plug-in, with a
// program folder and an empty cache of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/display/pipeline_state.h"

namespace tovrel::bench {

inline constexpr const char* DCRAW_EMU = "/usr/bin/dcraw_emu";

// `app` becomes the program folder, its plug-in folder holding a link to dcraw_emu.
inline std::shared_ptr<PipelineState> pipeline_with_dcraw_emu(const std::filesystem::path& app) {
  std::filesystem::create_directories(app / "plugin/raw_plugin");
  std::filesystem::create_symlink(DCRAW_EMU, app / "plugin/raw_plugin/dcraw_emu");
  return std::make_shared<PipelineState>(
      PipelineSetup{.cache_root = app / "cache",
                    .plugins = {.plugin_roots = [app] { return std::vector<std::filesystem::path>{app}; }},
                    .probes_from = PluginProbesFrom::Host});
}

}  // namespace tovrel::bench
