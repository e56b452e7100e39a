#include "core/base/unicode_case.h"

#include <gtest/gtest.h>

namespace tovrel {
namespace {

TEST(UnicodeCase, FullLowerCaseMapping) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"JPG", "jpg"},
      {"Tif3", "tif3"},
      {"\xE2\x84\xAA", "k"},                              // KELVIN SIGN
      {"\xC4\xB0", "i\xCC\x87"},                          // İ: i + COMBINING DOT ABOVE
      {"\xC3\x84" "BC", "\xC3\xA4" "bc"},                 // Ä
      {"\xE1\xBA\x9E", "\xC3\x9F"},                       // ẞ to ß
      {"\xC7\x85", "\xC7\x86"},                           // ǅ (title case) to ǆ
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},           // ΟΣ: final sigma after a letter
      {"\xCE\xA3", "\xCF\x83"},                           // Σ alone: no letter before it
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},           // ΣΟ: a letter follows
      {"\xCE\x9F\xCE\xA3.", "\xCE\xBF\xCF\x82."},         // the full stop is case-ignorable
      {"\xE5\xB2\x9A\xE8\x88\x9F", "\xE5\xB2\x9A\xE8\x88\x9F"},  // 岚舟 has no case
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(UnicodeCase, FullUpperCaseMapping) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"jpg", "JPG"},
      {"cr3", "CR3"},
      {"tif", "TIF"},                          // never a dotted capital I, whatever the locale
      {"\xC3\x9F", "SS"},                      // ß
      {"\xC3\xA4" "bc", "\xC3\x84" "BC"},      // ä
      {"\xE5\xB2\x9A", "\xE5\xB2\x9A"},        // no case
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper_full(c.in), c.out) << c.in;
}

TEST(UnicodeCase, RefusesInvalidUtf8) {
  EXPECT_EQ(to_upper_full("a\xFF"), std::nullopt);
  EXPECT_EQ(to_lower_full("a\xFF"), std::nullopt);
  EXPECT_EQ(to_lower_full("\xED\xA0\x80"), std::nullopt);  // a surrogate
}

}  // namespace
}  // namespace tovrel
