// An owned TurboJPEG compressor or decompressor, destroyed when its owner goes.
#pragma once

#include <turbojpeg.h>

#include "core/base/owned.h"

namespace tovrel {

// Holds what tjInitCompress or tjInitDecompress gave; empty when they failed.
using TurboJpegHandle = Owned<void, tjDestroy>;

}  // namespace tovrel
