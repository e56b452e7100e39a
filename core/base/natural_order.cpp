#include "core/base/natural_order.h"

#include <limits>

namespace tovrel {
namespace {

__extension__ typedef unsigned __int128 U128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct DigitRun {
  U128 value = 0;
  std::size_t length = 0;
};

DigitRun read_digit_run(std::string_view text, std::size_t start) {
  constexpr U128 MAX = ~U128(0);
  // Constants, so no digit costs a 128-bit division: sorting a big folder compares every name
  // about log2(n) times.
  constexpr U128 MAX_TENTH = MAX / 10;
  constexpr unsigned MAX_LAST_DIGIT = static_cast<unsigned>(MAX % 10);
  DigitRun run;
  bool saturated = false;
  for (std::size_t i = start; i < text.size() && is_digit(text[i]); ++i, ++run.length) {
    if (saturated) continue;
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (run.value > MAX_TENTH || (run.value == MAX_TENTH && digit > MAX_LAST_DIGIT)) {
      run.value = MAX;
      saturated = true;
    } else {
      run.value = run.value * 10 + digit;
    }
  }
  return run;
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
    const DigitRun left = read_digit_run(a, i);
    const DigitRun right = read_digit_run(b, j);
    if (left.value != right.value) return left.value < right.value;
    if (left.length != right.length) return left.length > right.length;
    i += left.length;
    j += right.length;
  }
  return j < b.size();
}

}  // namespace tovrel
