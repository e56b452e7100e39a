#include "core/base/unicode_case.h"

#include <glib.h>

#include <vector>

#include "core/base/owned.h"
#include "core/base/text.h"

namespace tovrel {
namespace {

constexpr gunichar CAPITAL_I_WITH_DOT = 0x0130;
constexpr gunichar CAPITAL_SIGMA = 0x03A3;
constexpr gunichar SMALL_SIGMA = 0x03C3;
constexpr gunichar FINAL_SIGMA = 0x03C2;

// Cased and Case_Ignorable of the Unicode Standard, section 3.13, from the general category. The
// Other_Lowercase/Other_Uppercase extras (ª, º, Roman numerals) are not letters a sigma follows in
// practice, so the category test is what decides here.
bool is_cased(gunichar c) { return g_unichar_islower(c) || g_unichar_isupper(c) || g_unichar_istitle(c); }

bool is_case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: break;
  }
  // Word_Break MidLetter, MidNumLet and Single_Quote.
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A: return true;
    default: return false;
  }
}

// The Final_Sigma condition of SpecialCasing.txt: a cased letter before (skipping case-ignorables)
// and none after.
bool is_final_sigma(const std::vector<gunichar>& text, size_t at) {
  bool cased_before = false;
  for (size_t i = at; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  return true;
}

void append_utf8(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
}

}  // namespace

std::optional<std::string> to_lower_full(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  bool ascii = true;
  for (const char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (ascii) return out;

  std::vector<gunichar> chars;
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
    chars.push_back(g_utf8_get_char(p));
  }
  out.clear();
  for (size_t i = 0; i < chars.size(); ++i) {
    const gunichar c = chars[i];
    if (c == CAPITAL_I_WITH_DOT) {
      // The one unconditional multi-character lower-case mapping: i followed by COMBINING DOT ABOVE.
      out += "i\xCC\x87";
    } else if (c == CAPITAL_SIGMA) {
      append_utf8(out, is_final_sigma(chars, i) ? FINAL_SIGMA : SMALL_SIGMA);
    } else {
      append_utf8(out, g_unichar_tolower(c));
    }
  }
  return out;
}

std::optional<std::string> to_upper_full(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  for (const char* p = utf8.data(); p < utf8.data() + utf8.size();) {
    const char* next = g_utf8_next_char(p);
    if (static_cast<unsigned char>(*p) < 0x80) {
      out += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    } else {
      // One character at a time: the special mappings GLib applies here have no context rules.
      const Owned<gchar, g_free> upper(g_utf8_strup(p, next - p));
      out += upper.get();
    }
    p = next;
  }
  return out;
}

}  // namespace tovrel
