#include "core/base/text.h"

#include <gtest/gtest.h>

namespace tovrel {
namespace {

TEST(LossyUtf8, ReplacesEachInvalidByteAndKeepsValidText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"汉字.jpg", "汉字.jpg"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                   // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    // Inside longer ASCII text, at every place against the eight-byte steps over ASCII runs.
    for (std::size_t before = 0; before <= 9; ++before) {
      const std::string text = std::string(before, 'a') + c.input + std::string(before % 3 == 0 ? 0 : 9, 'b');
      EXPECT_EQ(is_valid_utf8(text), c.input == c.expected) << c.input << " after " << before << " bytes";
    }
  }
}

TEST(DebugQuoted, EscapesBackslashQuoteAndControls) {
  EXPECT_EQ(debug_quoted(R"(C:\Users\a "b")"), R"("C:\\Users\\a \"b\"")");
  EXPECT_EQ(debug_quoted("a\nb\tc\x01"), R"("a\nb\tc\u{1}")");
  EXPECT_EQ(debug_quoted("汉"), "\"汉\"");
  EXPECT_EQ(debug_option(std::nullopt), "None");
  EXPECT_EQ(debug_option(std::string("/x")), R"(Some("/x"))");
  EXPECT_EQ(debug_list({"/a", "/b c"}), R"(["/a", "/b c"])");
  EXPECT_EQ(debug_list({}), "[]");
}

TEST(EscapedUtf8, WritesOnlyTheBytesOfInvalidSequences) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.jpg", "plain.jpg"},
      {"bad\xff.jpg", "bad\\xff.jpg"},
      {"\xEF\xBF\xBD \xe4\xb8 中", "\xEF\xBF\xBD \\xe4\\xb8 中"},  // U+FFFD itself is valid; a cut sequence is not
      {"\xc0\xaf", "\\xc0\\xaf"},                                   // an overlong form
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(escaped_utf8(bytes), text);
}

}  // namespace
TEST(TrimUnicodeSpace, TrimsEveryWhiteSpaceKindAndKeepsInnerText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"\xE3\x80\x80" "C:\\A B\xC2\xA0", "C:\\A B"},          // ideographic space, no-break space
      {"\xE2\x80\x83x\xE2\x80\xA9", "x"},                      // em space, paragraph separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                      // a zero-width space is no white space
      {" \xFFx\xFF ", "\xFFx\xFF"},                              // invalid bytes stay
      {" 岚舟 ", "岚舟"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_space(text), trimmed) << text;
}

}  // namespace tovrel
