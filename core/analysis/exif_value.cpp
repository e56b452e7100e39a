/*
 * Turns stored EXIF values into display text. field_text is the outermost step: it calls
 * display_form, which picks a special form for four tags of the Exif directory and general_form
 * for the rest, then strips the outer quotes. The special forms fall back to general_form when a
 * value's type or content does not suit them, so an odd field still yields text. The functions
 * work on their arguments alone and share no state.
 */
#include "core/analysis/exif_value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>

namespace tovrel {
namespace {

constexpr std::uint16_t EXPOSURE_TIME = 0x829A;
constexpr std::uint16_t F_NUMBER = 0x829D;
constexpr std::uint16_t DATE_TIME_ORIGINAL = 0x9003;
constexpr std::uint16_t FOCAL_LENGTH = 0x920A;

// The type matters, because the shortest digits depend on it. general_form narrows Float values to
// float first: a stored 2.8f prints as 2.8, while the same number as a double would print as
// 2.799999952316284.
template <typename T>
std::string shortest(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];  // the longest fixed form of a double has about 330 digits
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, done.ptr);
}

// Callers name Item themselves, as a lambda cannot be deduced as a std::function. Testing out for
// emptiness places the separators correctly because no item here renders as an empty text.
template <typename Item>
std::string joined(const std::vector<Item>& items, const std::function<std::string(const Item&)>& text) {
  std::string out;
  for (const Item& item : items) {
    if (!out.empty()) out += ", ";
    out += text(item);
  }
  return out;
}

// Each text in double quotes; a quote or backslash is escaped, and every byte outside printable
// ASCII is written as \x and two hex digits, so no outside byte reaches the page unescaped.
std::string quoted_texts(const std::vector<std::uint8_t>& bytes) {
  return joined<std::string>(ascii_strings(bytes), [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      // As an unsigned char the byte 0xE9 is 233 and prints as e9; a plain char may be negative
      // and would print with a minus sign.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20 || byte > 0x7E) {
        out += fmt::format("\\x{:02x}", byte);
      } else {
        out += c;
      }
    }
    return out + "\"";
  });
}

double ratio(const std::pair<std::int64_t, std::int64_t>& r) {
  return static_cast<double>(r.first) / static_cast<double>(r.second);
}

bool is_rational(ExifType type) { return type == ExifType::Rational || type == ExifType::SRational; }

std::string decimal_rationals(const ExifValue& value) {
  return joined<std::pair<std::int64_t, std::int64_t>>(value.rationals,
                                                       [](const auto& r) { return shortest_decimal(ratio(r)); });
}

// Uses the first rational only. 10/1250 becomes 1/125 and 30/10 becomes 3, while 0/60 fails both
// tests and stays 0/60.
std::string exposure_form(const ExifValue& value) {
  if (value.type != ExifType::Rational || value.rationals.empty()) return general_form(value);
  const auto [n, d] = value.rationals.front();
  if (n < d && n > 0) return "1/" + shortest_decimal(static_cast<double>(d) / static_cast<double>(n));
  if (n >= d) return shortest_decimal(static_cast<double>(n) / static_cast<double>(d));
  return general_form(value);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// EXIF 2.32 section 4.6.5: "YYYY:MM:DD HH:MM:SS", with blanks for an unknown date.
std::string date_form(const ExifValue& value) {
  if (value.type != ExifType::Ascii) return general_form(value);
  const std::vector<std::string> texts = ascii_strings(value.bytes);
  if (texts.empty()) return general_form(value);
  const std::string& t = texts.front();
  // The separator expected at a position, or 0 where a digit belongs; the first loop relies on
  // that 0 counting as false.
  const auto separator_at = [](std::size_t i) -> char {
    if (i == 4 || i == 7) return ':';
    if (i == 10) return ' ';
    if (i == 13 || i == 16) return ':';
    return 0;
  };
  // Longer texts pass too, and what follows the 19th character is left out. The shape is tested,
  // not the calendar: "2024:05:17 08:30:00" becomes "2024-05-17 08:30:00".
  if (t.size() >= 19) {
    bool dated = true;
    for (std::size_t i = 0; i < 19 && dated; ++i) {
      dated = separator_at(i) ? t[i] == separator_at(i) : is_digit(t[i]);
    }
    if (dated) {
      // The loop above let only digits through, so stoi has a number to read; it takes "08" as
      // decimal 8, and the format pads it back.
      const auto number = [&](std::size_t from, std::size_t length) { return std::stoi(t.substr(from, length)); };
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", number(0, 4), number(5, 2), number(8, 2),
                         number(11, 2), number(14, 2), number(17, 2));
    }
  }
  // Here the length must be exact: 19 blanks, or blanks with colons in the colon places, mean an
  // unknown date.
  if (t.size() == 19) {
    bool unknown = true;
    for (std::size_t i = 0; i < 19 && unknown; ++i) {
      unknown = t[i] == ' ' || (separator_at(i) == ':' && t[i] == ':');
    }
    if (unknown) return "unknown";
  }
  return general_form(value);
}

}  // namespace

std::vector<std::string> ascii_strings(const std::vector<std::uint8_t>& bytes) {
  // Starting with one text means the result is never empty. The bytes A NUL B NUL give A and B; A
  // NUL NUL gives A and an empty text.
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) {
      if (i + 1 < bytes.size()) texts.emplace_back();
    } else {
      texts.back() += static_cast<char>(bytes[i]);
    }
  }
  return texts;
}

std::string shortest_decimal(double value) { return shortest(value); }

std::string general_form(const ExifValue& value) {
  switch (value.type) {
    case ExifType::Ascii: return quoted_texts(value.bytes);
    case ExifType::Undefined: {
      std::string out = "0x";
      for (const std::uint8_t byte : value.bytes) out += fmt::format("{:02x}", byte);
      return out;
    }
    case ExifType::Rational:
    case ExifType::SRational:
      return joined<std::pair<std::int64_t, std::int64_t>>(
          value.rationals, [](const auto& r) { return fmt::format("{}/{}", r.first, r.second); });
    case ExifType::Float:
      return joined<double>(value.reals, [](const double& v) { return shortest(static_cast<float>(v)); });
    case ExifType::Double: return joined<double>(value.reals, [](const double& v) { return shortest(v); });
    default: return joined<std::int64_t>(value.integers, [](const std::int64_t& v) { return std::to_string(v); });
  }
}

std::string display_form(const ExifField& field) {
  if (field.directory == ExifDirectory::Exif) {
    switch (field.tag) {
      case F_NUMBER:
      case FOCAL_LENGTH: return is_rational(field.value.type) ? decimal_rationals(field.value) : general_form(field.value);
      case EXPOSURE_TIME: return exposure_form(field.value);
      case DATE_TIME_ORIGINAL: return date_form(field.value);
      default: break;
    }
  }
  return general_form(field.value);
}

std::optional<std::string> field_text(const ExifField& field) {
  const std::string text = display_form(field);
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return std::nullopt;
  // A character other than a quote exists here, so find_last_not_of finds one as well. For "X1" in
  // its quotes, first is 1 and the last is 2, which gives length 2. Quotes between several texts
  // stay.
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

}  // namespace tovrel
