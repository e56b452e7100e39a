/*
 * Unpacks Brotli assets into memory and answers WebKit scheme requests from there. load must run
 * before serve, which only looks up finished entries and never decompresses. The two share
 * entries_, a map from path to content type and bytes. An unknown path or a foreign host ends in
 * fail_request instead of a response.
 */
#include "shell/embedded_scheme.h"

#include <brotli/decode.h>

#include <memory>

namespace tovrel::shell {

namespace {

struct BrotliDecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Text is always served as UTF-8, so the page never depends on the engine's encoding guess.
std::string served_content_type(const std::string& mime) {
  // rfind with position 0 is a prefix test: "text/html" becomes "text/html; charset=utf-8", while
  // "image/png" or a type that already names a charset is returned unchanged.
  if (mime.rfind("text/", 0) == 0 && mime.find("charset") == std::string::npos) return mime + "; charset=utf-8";
  return mime;
}

}  // namespace

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t max_size) {
  const std::unique_ptr<BrotliDecoderState, BrotliDecoderFree> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  std::uint8_t buffer[16384];
  const std::uint8_t* next_in = data;
  std::size_t available_in = size;
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = sizeof buffer - available_out;
    // out never exceeds max_size, so the subtraction cannot wrap. With a max_size of 20000, a full
    // first round of 16384 leaves 3616, and a second round producing 5000 is refused before it is
    // appended.
    if (produced > max_size - out.size()) return std::nullopt;
    out.append(reinterpret_cast<const char*>(buffer), produced);
    // Bytes left over after the end of the stream also count as damage.
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the input ended before the stream did
  }
}

EmbeddedAssetServer::EmbeddedAssetServer(std::string content_security_policy)
    : content_security_policy_(std::move(content_security_policy)) {}

// Stops at the first damaged asset, keeping the entries stored before it. For a repeated path the
// last asset wins. An asset may unpack to at most 64 MiB (64u << 20 = 67108864 bytes).
Status EmbeddedAssetServer::load(const std::vector<EmbeddedAsset>& assets) {
  constexpr std::size_t MAX_ASSET_SIZE = 64u << 20;
  for (const auto& asset : assets) {
    auto body = brotli_decompress(asset.brotli, asset.brotli_size, MAX_ASSET_SIZE);
    if (!body) return fail("the embedded asset " + asset.path + " is damaged");
    GBytesPtr bytes(g_bytes_new(body->data(), body->size()));
    entries_.insert_or_assign(asset.path, Entry{served_content_type(asset.mime), std::move(bytes)});
  }
  return {};
}

// The pointer is borrowed from the entry: a caller that keeps it beyond the server, or past a load
// that replaces this path, needs its own reference.
GBytes* EmbeddedAssetServer::body(const std::string& path) const {
  const auto found = entries_.find(path);
  return found == entries_.end() ? nullptr : found->second.body.get();
}

void EmbeddedAssetServer::serve(WebKitURISchemeRequest* request) const {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto entry = entries_.find(std::string_view(path ? path : ""));
  if (!is_localhost_request(request) || entry == entries_.end()) {
    fail_request(request, G_IO_ERROR_NOT_FOUND,
                 std::string("not found: ") + webkit_uri_scheme_request_get_uri(request));
    return;
  }
  // The stream takes its own reference to the bytes, so the body is not copied per request.
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(entry->second.body.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(entry->second.body.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), entry->second.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", entry->second.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy_.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// WebKit does not take over the error, so it is freed here after the call.
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The comparison ignores case, so LOCALHOST passes; an address that cannot be parsed or has no
// host gives false.
bool is_localhost_request(WebKitURISchemeRequest* request) {
  const GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  return host && g_ascii_strcasecmp(host, "localhost") == 0;
}

}  // namespace tovrel::shell
