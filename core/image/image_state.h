// What the image layer keeps for one run of the pipeline: the RAW brightness mode, the memo of the
// last full plug-in decode, and where and whether the plug-ins are found. Start-up makes one (inside
// the display layer's PipelineState); every test makes its own.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/base/guarded.h"
#include "core/image/last_decode.h"
#include "core/image/plugin_message.h"

namespace tovrel {

// Fixed when the state is made and never changed after, so readers on any thread need no lock.
struct ImageSetup {
  std::optional<std::filesystem::path> extra_plugin_dir{};  // the "--components" folder of the launch options
  PluginProbes plugin_probes{};
};

struct ImageState {
  explicit ImageState(ImageSetup setup = {})
      : extra_plugin_dir(std::move(setup.extra_plugin_dir)), plugin_probes(std::move(setup.plugin_probes)) {}

  // The RAW brightness mode: native renderings when true, brightness aligned with the embedded
  // preview when false. Written by start-up and the settings commands, read by the decoding threads;
  // a rendering already under way may use either value.
  std::atomic<bool> BRIGHT_NATIVE{false};

  // The memo of last_decode.h.
  Guarded<std::optional<LastDecode>> LAST_DECODE;

  const std::optional<std::filesystem::path> extra_plugin_dir;
  const PluginProbes plugin_probes;
};

}  // namespace tovrel
