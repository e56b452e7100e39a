/*
 * Reads the default value of a key from an in-memory table and turns its stored UTF-16 bytes into
 * UTF-8 text. A lookup runs in fixed steps: pick the root, check kind and size, decode up to the
 * first zero unit, convert, trim, and for expandable texts replace the %NAME% references through
 * the table's env function. A value that fails a check gives none, with no reason attached.
 * text_value goes the opposite way and builds the bytes that such a lookup decodes.
 */
#include "core/platform/winreg.h"

#include <cstdlib>

#include "core/base/text.h"

namespace tovrel::winreg {
namespace {

constexpr size_t MAX_VALUE_BYTES = 32768;
// Counted in UTF-16 units, not in UTF-8 bytes, so at most 4095 units of text fit.
constexpr size_t EXPAND_BUFFER_UNITS = 4096;  // the expanded text and its terminating zero

std::string_view root_of(std::string_view name) {
  if (name == "HKCU" || name == "HKCR") return name;
  return "HKLM";
}

// The first byte's high bits tell the length and each later byte carries six bits: U+00E9 becomes
// C3 A9.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Unpaired surrogates become U+FFFD (RFC 2781, section 2.2).
std::string utf8_of(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    // A high half needs a low half right behind it. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = U+1F600, and the extra step of i then skips the low half.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// Counts without converting: continuation bytes add nothing, and a four-byte character adds two
// because it needs a surrogate pair.
size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// %NAME% is replaced by the variable's value; an unset name, and a % without its pair, stay as written.
std::optional<std::string> expand_references(std::string_view text, const EnvLookup& env) {
  std::string out;
  while (!text.empty()) {
    const size_t open = text.find('%');
    const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // An empty name, as in "%%", is not looked up, and without an env function the references stay
    // as written.
    const std::optional<std::string> value = name.empty() || !env ? std::nullopt : env(name);
    if (value) {
      out += *value;
      text.remove_prefix(close + 1);
    } else {
      // With A unset, "%A%B%" puts out "%A" and leaves "%B%", so B is still looked up.
      out += '%';
      out.append(name);
      text.remove_prefix(close);  // the closing % may open the next reference
    }
  }
  out.append(text);
  if (utf16_length(out) + 1 > EXPAND_BUFFER_UNITS) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a terminating zero, which a view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

RawValue text_value(std::string_view utf8, ValueKind kind) {
  RawValue value{kind, {}};
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits: 1F for two bytes, 0F for three, 07 for four.
    // The input has to be well-formed UTF-8, since the lead byte alone decides the length.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += length;
    const auto put = [&](char16_t unit) {
      value.data += static_cast<char>(unit & 0xFF);
      value.data += static_cast<char>(unit >> 8);
    };
    if (code >= 0x10000) {
      put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(code));
    }
  }
  value.data.append(2, '\0');
  return value;
}

std::u16string utf16_until_nul(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units += unit;
  }
  return units;
}

std::optional<std::string> read_reg_default(const Registry& registry, std::string_view root, std::string_view sub_key) {
  const auto found = registry.defaults.find({std::string(root_of(root)), std::string(sub_key)});
  if (found == registry.defaults.end()) return std::nullopt;
  const RawValue& value = found->second;
  const bool is_text = value.kind == ValueKind::Text || value.kind == ValueKind::ExpandText ||
                       value.kind == ValueKind::MultiText;
  if (!is_text || value.data.empty() || value.data.size() > MAX_VALUE_BYTES) return std::nullopt;
  // Of a list of texts only the first counts.
  const std::string text(trim_unicode_space(utf8_of(utf16_until_nul(value.data))));
  if (text.empty()) return std::nullopt;
  // Trimming comes before the expansion, so spaces brought in by a variable's value stay. A result
  // over the unit limit falls back to the unexpanded text.
  if (value.kind == ValueKind::ExpandText) return expand_references(text, registry.env).value_or(text);
  return text;
}

}  // namespace tovrel::winreg
