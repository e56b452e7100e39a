// Percent-encoding of file paths into asset-protocol addresses (RFC 3986, section 2.1), byte for
// byte as the page's encodeURIComponent does it, and the content type a served file is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrel::shell {

inline constexpr std::string_view ASSET_URL_PREFIX = "asset://localhost/";

// Every byte except A-Z a-z 0-9 - _ . ! ~ * ' ( ) becomes %XX with upper-case hex digits.
std::string encode_uri_component(std::string_view bytes);

// Undoes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> decode_percent(std::string_view text);

// The content type for a file by its extension (case-insensitive); unknown ones are octet streams.
std::string_view content_type_for_path(std::string_view path);

}  // namespace tovrel::shell
