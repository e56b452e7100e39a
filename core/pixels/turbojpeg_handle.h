// An owned TurboJPEG compressor or decompressor, destroyed when its owner goes.
#pragma once

#include <turbojpeg.h>

#include <memory>

namespace tovrel {

struct TurboJpegDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// Holds what tjInitCompress or tjInitDecompress gave; empty when they failed.
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDestroy>;

}  // namespace tovrel
