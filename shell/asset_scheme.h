// The asset protocol, asset://localhost/<percent-encoded path>: the page's way to show a picture
// from any folder in an <img>. Only regular files are served, from the descriptor opened and checked.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace tovrel::shell {

inline constexpr const char* ASSET_SCHEME = "asset";

// A file still being written is served from `live` (its bytes, or null for a file read from disk)
// while its bytes come; every other from its descriptor.
void serve_local_file(WebKitURISchemeRequest* request, const LiveFiles& live);

}  // namespace tovrel::shell
