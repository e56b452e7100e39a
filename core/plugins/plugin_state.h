// What the plug-in layer keeps for one run of the pipeline: the plug-in host (lookups, runner,
// convert slots), the per-file locks of full RAW decodes and the brightness exponents. Held by the
// display layer's PipelineState beside its image and cache states; every test makes its own.
#pragma once

#include <utility>

#include "core/base/keyed_lock_map.h"
#include "core/plugins/bright_map.h"
#include "core/plugins/plugin_host.h"

namespace tovrel {

struct CacheState;
struct ImageState;

struct PluginState {
  explicit PluginState(PluginHostSetup setup = {}) : host(std::move(setup)) {}

  PluginHost host;
  // Full decodes of one file run one at a time; the second finds the first's picture in the memo.
  KeyedLockMap RAW_DECODE_LOCKS;
  BrightMap bright;
};

// Everything a plug-in decode reads or changes: its own state, the brightness mode and decode memo
// of the image state, and the cache root where its temporary files, bright.json and size records go.
struct PluginContext {
  PluginState& plugins;
  ImageState& image;
  const CacheState& cache;
};

}  // namespace tovrel
