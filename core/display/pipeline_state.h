// Everything the image pipeline keeps while the program runs: the image and cache layers' parts and
// what display preparation, the prewarm and the thumbnails add. Start-up makes one and shares it
// with every command; its background work runs on its own executor, which ends first when the
// state ends. Every test makes its own instead of resetting anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/base/guarded.h"
#include "core/base/keyed_lock_map.h"
#include "core/cache/cache_state.h"
#include "core/display/display_streams.h"
#include "core/display/picture_on_screen.h"
#include "core/image/image_state.h"
#include "core/platform/executor.h"
#include "core/plugins/plugin_state.h"

namespace tovrel {

// Where the image state learns whether the plug-ins are installed: from the setup's own probes (a
// test's), or from this state's plug-in host (start-up).
enum class PluginProbesFrom { Setup, Host };

struct PipelineSetup {
  std::optional<std::filesystem::path> cache_root{};  // chosen by start-up
  ImageSetup image{};
  PluginHostSetup plugins{};
  PluginProbesFrom probes_from = PluginProbesFrom::Setup;
};

struct PipelineState {
  explicit PipelineState(PipelineSetup setup = {})
      : plugins(std::move(setup.plugins)),
        image(with_probes(std::move(setup.image), setup.probes_from, plugins.host)),
        cache(std::move(setup.cache_root)) {}
  PipelineState(const PipelineState&) = delete;
  PipelineState& operator=(const PipelineState&) = delete;

  // First: the image state's probes ask its host.
  PluginState plugins;
  ImageState image;
  CacheState cache;

  PluginContext plugin_context() { return {plugins, image, cache}; }

  // A refinement or a prewarm item is preparing a display file.
  std::atomic<bool> DISPLAY_BUSY{false};
  // A delayed full decode or a full-resolution view conversion is decoding.
  std::atomic<bool> DECODE_BUSY{false};
  // The fkey of the newest scheduled full decode; a delayed decode that wakes to find another key
  // here has been overtaken and ends.
  Guarded<std::optional<std::string>> LATEST_FULL_DECODE;
  // One request per picture and size at a time: a second one waits and then finds the first's record.
  KeyedLockMap DISPLAY_LOCKS;

  // The single view's picture, whose moves call off the background work of pictures left.
  PictureOnScreen on_screen;

  // The display files being written, served before they are whole.
  DisplayStreams display_streams;

  // Counts prewarm requests; the newest one's number is the current generation, and a worker of
  // any other generation stops at its next check.
  Guarded<std::uint64_t> CURRENT_PREWARM_GENERATION;

  // Thumbnails encoded, and their bytes since the last check of the thumbs folder.
  std::atomic<std::uint32_t> thumb_write_counter{0};
  std::atomic<std::uint64_t> thumb_bytes_counter{0};

  // The refinements, delayed full decodes, prewarm jobs and the cache cleanup at start. Last, so
  // it ends first: its tasks reach every member above and never the state's owner. Stepped back:
  // a RAW rendering of the picture just left (a plug-in run on every core for a second or more)
  // would otherwise slow the next picture's first view several times over.
  Executor background{"display background", 8, ExecutorPriority::Background};

 private:
  static ImageSetup with_probes(ImageSetup setup, PluginProbesFrom from, PluginHost& host) {
    if (from == PluginProbesFrom::Host) {
      setup.plugin_probes = {[&host] { return host.find_dcraw_emu().has_value(); },
                             [&host] { return host.find_ffmpeg().has_value(); }};
    }
    return setup;
  }
};

}  // namespace tovrel
