// The app's own scheme, tovrel://localhost/<path>: serves the front end's files, stored
// Brotli-compressed in the executable (RFC 7932), with the content security policy as a header.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "shell/glib_ptr.h"
#include "shell/shell.h"

namespace tovrel::shell {

inline constexpr const char* APP_SCHEME = "tovrel";
inline constexpr const char* APP_ORIGIN_PREFIX = "tovrel://localhost/";

// The whole decompressed stream; nothing when it is damaged, truncated or larger than max_size.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t max_size);

class EmbeddedAssetServer {
 public:
  explicit EmbeddedAssetServer(std::string content_security_policy);

  // Decompresses every asset once and keeps it in memory. The error names a damaged asset.
  Status load(const std::vector<EmbeddedAsset>& assets);

  void serve(WebKitURISchemeRequest* request) const;

  // The decompressed bytes of one asset, or nullptr when there is none of that path.
  GBytes* body(const std::string& path) const;

 private:
  struct Entry {
    std::string content_type;
    GBytesPtr body;
  };
  std::map<std::string, Entry, std::less<>> entries_;
  std::string content_security_policy_;
};

// Ends a scheme request with an error the page sees as a failed load.
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message);

// Whether the request's address names the host localhost (the only host the shell's schemes serve).
bool is_localhost_request(WebKitURISchemeRequest* request);

}  // namespace tovrel::shell
