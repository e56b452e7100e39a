// The asset protocol, asset://localhost/<percent-encoded path>: the page's way to show a picture
// from any folder in an <img>. Only regular files are served, from the descriptor opened and checked.
#pragma once

#include <webkit2/webkit2.h>

namespace tovrel::shell {

inline constexpr const char* ASSET_SCHEME = "asset";

void serve_local_file(WebKitURISchemeRequest* request);

}  // namespace tovrel::shell
