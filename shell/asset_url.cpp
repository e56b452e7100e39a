/*
 * Turns a file path into an asset address and back, and picks a content type from a file name. A
 * path is escaped byte by byte behind a fixed prefix; the way back checks that prefix, cuts off a
 * query or fragment, and then undoes the escapes. Nothing here touches the disk or keeps state, so
 * a returned path may name a file that does not exist.
 */
#include "shell/asset_url.h"

#include <array>
#include <utility>

#include "shell/shell.h"

namespace tovrel::shell {

namespace {

bool is_component_safe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string encode_uri_component(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char raw : bytes) {
    // Made unsigned because char may be signed: byte 0xC3 could otherwise shift to a negative
    // index into HEX. As it stands it gives 12 and 3, so %C3.
    const auto c = static_cast<unsigned char>(raw);
    if (is_component_safe(c)) {
      out.push_back(raw);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> decode_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: at i = 0, %41 has size 3 and passes, while %4 has size
    // 2 and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Steps over the two digits, and the loop's increment over the percent sign. A decoded byte is
    // not looked at again, so %2541 gives %41 and not A.
    i += 2;
  }
  return out;
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> TYPES{{
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},
      {"avif", "image/avif"},
      {"jxl", "image/jxl"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
  }};
  const size_t slash = path.find_last_of('/');
  // Keeps the search for a dot inside the last path component, so /a.png/file has no extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A name that ends in its dot has no extension; a name such as .png counts as one that has.
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string extension;
    for (const char c : name.substr(dot + 1)) extension.push_back(lower_ascii(c));
    for (const auto& [known, type] : TYPES) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

std::string asset_url(const std::string& path) { return std::string(ASSET_URL_PREFIX) + encode_uri_component(path); }

std::optional<std::string> asset_path_from_url(const std::string& url) {
  if (url.size() <= ASSET_URL_PREFIX.size() || url.compare(0, ASSET_URL_PREFIX.size(), ASSET_URL_PREFIX) != 0) {
    return std::nullopt;
  }
  // The encoded path ends where a query or a fragment would begin (RFC 3986, section 3.3).
  std::string_view encoded(url);
  encoded.remove_prefix(ASSET_URL_PREFIX.size());
  // Cut before decoding, because an escaped %3F belongs to the file name while a bare ? ends the
  // path.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto path = decode_percent(encoded);
  // A NUL byte cannot be part of a file name; an empty path names nothing.
  if (!path || path->empty() || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace tovrel::shell
