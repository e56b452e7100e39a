// The body of a response whose file is still being written: its reads wait for the writer's next
// bytes, and fail when the writer ended short or the web view no longer wants them.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "core/base/growing_bytes.h"

namespace tovrel::shell {

// A new stream, from the first byte; the caller owns the reference.
GInputStream* live_input_stream(std::shared_ptr<GrowingBytes> bytes);

}  // namespace tovrel::shell
