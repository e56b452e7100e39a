/*
 * Wraps a GrowingBytes as a GInputStream, so GIO can read data that is still being written. Each
 * stream has its own offset, so streams sharing the same bytes advance independently.
 */
#include "shell/live_stream.h"

#include <cstdint>
#include <span>
#include <utility>

namespace tovrel::shell {
namespace {

// Kept behind a pointer because GObject allocates instances as raw zeroed memory without running
// C++ constructors; live_stream_init creates it and live_finalize deletes it.
struct LiveState {
  std::shared_ptr<GrowingBytes> bytes;
  std::uint64_t offset = 0;
};

struct LiveStream {
  GInputStream parent;
  LiveState* state;
};

struct LiveStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(LiveStream, live_stream, G_TYPE_INPUT_STREAM)

LiveState& state_of(GInputStream* stream) { return *reinterpret_cast<LiveStream*>(stream)->state; }

// GIO runs this on a worker of its own for the web view's asynchronous reads, so its wait holds
// no event loop.
gssize live_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  LiveState& state = state_of(stream);
  const Result<std::size_t> got =
      state.bytes->read_at(state.offset, {static_cast<std::uint8_t*>(buffer), count},
                           [cancellable] { return g_cancellable_is_cancelled(cancellable) != FALSE; });
  if (!got) {
    // Cancellation is tested first, so a read given up by the reader reports G_IO_ERROR_CANCELLED
    // and other failures carry read_at's text.
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().c_str());
    return -1;
  }
  // Moves on by what was really read, which may be less than count; GIO takes 0 as the end.
  state.offset += *got;
  return static_cast<gssize>(*got);
}

gboolean live_close(GInputStream*, GCancellable*, GError**) { return TRUE; }

void live_finalize(GObject* object) {
  delete reinterpret_cast<LiveStream*>(object)->state;
  G_OBJECT_CLASS(live_stream_parent_class)->finalize(object);
}

void live_stream_class_init(LiveStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = live_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = live_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = live_close;
}

void live_stream_init(LiveStream* self) { self->state = new LiveState(); }

}  // namespace

GInputStream* live_input_stream(std::shared_ptr<GrowingBytes> bytes) {
  auto* stream = static_cast<LiveStream*>(g_object_new(live_stream_get_type(), nullptr));
  stream->state->bytes = std::move(bytes);
  return G_INPUT_STREAM(stream);
}

}  // namespace tovrel::shell
