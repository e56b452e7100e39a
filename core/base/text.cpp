/*
 * Checks, trims, cuts and escapes text that may not be valid UTF-8. One routine measures the
 * sequence at a position, giving 0 for an invalid one, and the white-space search, the validation
 * and the lossy copy all rest on it. Functions that return a view point into the caller's bytes,
 * which must outlive the result. The option and list forms are built from the quoted form.
 */
#include "core/base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tovrel {
namespace {

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when it is invalid (RFC 3629, section 4).
size_t utf8_sequence_length(std::string_view bytes, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // These bounds apply to the second byte alone, the only one whose range depends on the lead;
  // later bytes take the full 80 to BF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;    // no overlong forms
    if (lead == 0xED) high = 0x9F;   // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;   // nothing above U+10FFFF
  } else {
    // Left over are stray continuation bytes, C0 and C1, which could only start overlong forms,
    // and F5 and above.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this test also keeps the reads below
  // in bounds.
  if (i + length > bytes.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// The code point of a valid sequence of `length` bytes.
char32_t decode_sequence(std::string_view bytes, size_t i, size_t length) {
  const auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[k])); };
  if (length == 1) return byte(i);
  // The mask keeps the lead's payload bits, and each later byte adds six. For E2 82 AC the mask is
  // 0F, and the code grows from 2 to 0x82 to 0x20AC.
  char32_t code = byte(i) & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) code = (code << 6) | (byte(i + k) & 0x3F);
  return code;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character at bytes[i], or 0.
size_t space_length_at(std::string_view bytes, size_t i) {
  const size_t length = utf8_sequence_length(bytes, i);
  return length != 0 && is_white_space(decode_sequence(bytes, i, length)) ? length : 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  size_t first = 0;
  while (first < text.size()) {
    const size_t length = space_length_at(text, first);
    if (length == 0) break;
    first += length;
  }
  size_t end = text.size();
  while (end > first) {
    // The start of the last character: step back over continuation bytes (at most three).
    size_t start = end - 1;
    while (start > first && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const size_t length = space_length_at(text, start);
    // The character must end exactly at the end. In "a", space, 0x80, the step back lands on the
    // space, whose length 1 stops short of the stray byte, so nothing is trimmed.
    if (length == 0 || start + length != end) break;
    end = start;
  }
  return text.substr(first, end - first);
}

std::string_view up_to_unicode_space(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && space_length_at(text, end) == 0) {
    // An invalid byte has length 0, so it counts as one byte to keep the loop moving.
    end += std::max<size_t>(1, utf8_sequence_length(text, end));
  }
  return text.substr(0, end);
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, most of every file of ours, eight bytes at a step.
    std::uint64_t word;
    if (i + sizeof word <= bytes.size()) {
      // Copying avoids an unaligned read, and the mask tests the top bit of each byte, so host
      // byte order does not matter.
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  // Nearly every text is valid already: checked a word at a time, it is copied whole.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Going on by one byte gives each bad byte its own mark: a lone E2 82 becomes two U+FFFD,
      // and the output can outgrow the reservation.
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() <= max_bytes) return bytes;
  // The byte at this index is the first one dropped, and it exists because the text is longer than
  // the limit. For C3 A9 with a limit of 1 it is a continuation byte, so the result is empty.
  std::size_t keep = max_bytes;
  // Back off over continuation bytes (10xxxxxx) so a character is never split.
  while (keep > 0 && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80) --keep;
  return bytes.substr(0, keep);
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string escaped_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // This length is only a guess from the lead; the check below rejects bad leads and cut
    // sequences. FF 41 guesses 4, finds 2 bytes, writes \xff and then goes on with A.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view sequence = bytes.substr(at, length);
    if (sequence.size() == length && is_valid_utf8(sequence)) {
      out += sequence;
      at += length;
    } else {
      out += fmt::format("\\x{:02x}", lead);
      ++at;
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(texts[i]);
  }
  return out + "]";
}

}  // namespace tovrel
