#include "shell/asset_scheme.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/asset_url.h"
#include "shell/embedded_scheme.h"
#include "shell/glib_ptr.h"
#include "shell/shell.h"

namespace tovrel::shell {

void serve_local_file(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = asset_path_from_url(uri);
  if (!path || path->front() != '/') {
    fail_request(request, G_IO_ERROR_INVALID_ARGUMENT, "not an asset address: " + uri);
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
  // The stream owns the descriptor from here and closes it; WebKit reads it piece by piece.
  const GObjectPtr<GInputStream> stream(g_unix_input_stream_new(fd, TRUE));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(info.st_size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type_for_path(*path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tovrel::shell
