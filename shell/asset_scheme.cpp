#include "shell/asset_scheme.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "shell/asset_url.h"
#include "shell/embedded_scheme.h"
#include "shell/glib_ptr.h"
#include "shell/live_stream.h"
#include "shell/shell.h"

namespace tovrel::shell {
namespace {

// WebKit reads every response in 8 KiB pieces. From a descriptor each piece was a trip through
// GIO's thread pool and back to the main loop (62 for a 500 KB display file, 86 ms on a busy
// machine); so a file up to this size is read whole on a worker, once, and its pieces are then
// plain copies on the main thread. It is read, not mapped: a picture that another program cuts short
// while WebKit copies from a mapping would kill the whole program (SIGBUS). Larger files, which only
// a 1:1 view of a huge picture asks for, are still streamed, so none is ever held whole.
constexpr off_t WHOLE_READ_LIMIT = off_t{64} << 20;

// A request whose file is being read on a worker; the descriptor was opened and checked already.
struct PendingRead {
  PendingRead(WebKitURISchemeRequest* asked, std::string file, int descriptor, std::size_t length)
      : request(ref_object(asked)), path(std::move(file)), fd(descriptor), size(length) {}
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;
  ~PendingRead() { close(fd); }

  GObjectPtr<WebKitURISchemeRequest> request;
  std::string path;
  int fd;
  std::size_t size;
};

void respond(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, const std::string& path) {
  const GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body, length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type_for_path(path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// On the worker: the whole file, or as much of it as is left when another program has cut it short.
void read_whole(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto* pending = static_cast<const PendingRead*>(data);
  auto* bytes = static_cast<std::uint8_t*>(g_try_malloc(pending->size));
  if (bytes == nullptr && pending->size != 0) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "out of memory for %s", pending->path.c_str());
    return;
  }
  std::size_t done = 0;
  while (done < pending->size) {
    const ssize_t got = pread(pending->fd, bytes + done, pending->size - done, static_cast<off_t>(done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      g_free(bytes);
      g_task_return_new_error(task, G_IO_ERROR, g_io_error_from_errno(error), "cannot read %s: %s",
                              pending->path.c_str(), std::strerror(error));
      return;
    }
    done += static_cast<std::size_t>(got);
  }
  g_task_return_pointer(task, g_bytes_new_take(bytes, done), reinterpret_cast<GDestroyNotify>(g_bytes_unref));
}

// Back on the main thread.
void serve_read_file(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  const auto* pending = static_cast<const PendingRead*>(g_task_get_task_data(task));
  ErrorSlot error;
  const GBytesPtr bytes(static_cast<GBytes*>(g_task_propagate_pointer(task, error.out())));
  if (!bytes) {
    fail_request(pending->request.get(), G_IO_ERROR_FAILED, error.message());
    return;
  }
  const GObjectPtr<GInputStream> body(g_memory_input_stream_new_from_bytes(bytes.get()));
  respond(pending->request.get(), body.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())), pending->path);
}

}  // namespace

void serve_local_file(WebKitURISchemeRequest* request, const LiveFiles& live) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = asset_path_from_url(uri);
  if (!path || path->front() != '/') {
    fail_request(request, G_IO_ERROR_INVALID_ARGUMENT, "not an asset address: " + uri);
    return;
  }
  if (std::shared_ptr<GrowingBytes> writing = live ? live(*path) : nullptr) {
    // Its length is known only at its end.
    const GObjectPtr<GInputStream> body(live_input_stream(std::move(writing)));
    respond(request, body.get(), -1, *path);
    return;
  }
  // O_NONBLOCK keeps a FIFO from stalling the event loop in open(); the type is checked on the
  // opened descriptor, so what is checked is what gets read.
  const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    fail_request(request, error == ENOENT || error == ENOTDIR ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_PERMISSION_DENIED,
                 "cannot open " + *path + ": " + std::strerror(error));
    return;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    fail_request(request, G_IO_ERROR_NOT_FOUND, "not a regular file: " + *path);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (info.st_size > WHOLE_READ_LIMIT) {
    // The stream owns the descriptor from here and closes it.
    const GObjectPtr<GInputStream> stream(g_unix_input_stream_new(fd, TRUE));
    respond(request, stream.get(), static_cast<gint64>(info.st_size), *path);
    return;
  }
  auto pending = std::make_unique<PendingRead>(request, *path, fd, static_cast<std::size_t>(info.st_size));
  GTask* task = g_task_new(nullptr, nullptr, serve_read_file, nullptr);
  g_task_set_task_data(task, pending.release(),
                       [](gpointer data) { std::default_delete<PendingRead>()(static_cast<PendingRead*>(data)); });
  g_task_run_in_thread(task, read_whole);
  g_object_unref(task);
}

}  // namespace tovrel::shell
