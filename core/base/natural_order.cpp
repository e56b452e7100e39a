#include "core/base/natural_order.h"

#include <limits>

namespace tovrel {
namespace {

__extension__ typedef unsigned __int128 U128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

U128 digit_run_value(std::string_view text, std::size_t start) {
  constexpr U128 MAX = ~U128(0);
  // Constants, so no digit costs a 128-bit division: sorting a big folder compares every name
  // about log2(n) times.
  constexpr U128 MAX_TENTH = MAX / 10;
  constexpr unsigned MAX_LAST_DIGIT = static_cast<unsigned>(MAX % 10);
  U128 value = 0;
  for (std::size_t i = start; i < text.size() && is_digit(text[i]); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (value > MAX_TENTH || (value == MAX_TENTH && digit > MAX_LAST_DIGIT)) return MAX;
    value = value * 10 + digit;
  }
  return value;
}

// How two digit runs starting at a[i] and b[j] compare by value (negative, zero or positive), with
// their lengths. Below 39 significant digits a value cannot reach the 128-bit limit (10^38 is
// less than 2^128), so the values compare as their significant digits do, by count and then
// digit by digit, without reading them into numbers: sorting a folder compares every name about
// log2(n) times, and almost every name holds a run.
struct RunOrder {
  int order = 0;
  std::size_t left_length = 0;
  std::size_t right_length = 0;
};

RunOrder compare_digit_runs(std::string_view a, std::size_t i, std::string_view b, std::size_t j) {
  constexpr std::size_t EXACT_DIGITS = 38;
  const auto run_length = [](std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end - start;
  };
  const auto leading_zeros = [](std::string_view text, std::size_t start, std::size_t length) {
    std::size_t zeros = 0;
    while (zeros < length && text[start + zeros] == '0') ++zeros;
    return zeros;
  };
  RunOrder result{0, run_length(a, i), run_length(b, j)};
  const std::size_t zeros_a = leading_zeros(a, i, result.left_length);
  const std::size_t zeros_b = leading_zeros(b, j, result.right_length);
  const std::size_t digits_a = result.left_length - zeros_a;
  const std::size_t digits_b = result.right_length - zeros_b;
  if (digits_a <= EXACT_DIGITS && digits_b <= EXACT_DIGITS) {
    if (digits_a != digits_b) {
      result.order = digits_a < digits_b ? -1 : 1;
    } else {
      result.order = a.substr(i + zeros_a, digits_a).compare(b.substr(j + zeros_b, digits_b));
    }
    return result;
  }
  const U128 left = digit_run_value(a, i);
  const U128 right = digit_run_value(b, j);
  result.order = left < right ? -1 : left > right ? 1 : 0;
  return result;
}

}  // namespace

// UTF-8 keeps the order of scalar values byte by byte, and every byte of a multi-byte character is
// non-ASCII, so comparing bytes gives the same answer as decoding characters first; only ASCII is
// ever folded or read as a digit.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size()) {
    if (j >= b.size()) return false;
    if (!is_digit(a[i]) || !is_digit(b[j])) {
      const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
      const auto y = static_cast<unsigned char>(fold_ascii(b[j]));
      if (x != y) return x < y;
      ++i;
      ++j;
      continue;
    }
    const RunOrder runs = compare_digit_runs(a, i, b, j);
    if (runs.order != 0) return runs.order < 0;
    if (runs.left_length != runs.right_length) return runs.left_length > runs.right_length;
    i += runs.left_length;
    j += runs.right_length;
  }
  return j < b.size();
}

}  // namespace tovrel
