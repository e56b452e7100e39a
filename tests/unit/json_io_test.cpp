#include "core/base/json_io.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tovrel {
namespace {

TEST(ParseJsonStrict, AcceptsPlainJson) {
  for (const char* text : {"{}", " {\"a\": [1, {\"b\": 2}], \"c\": {\"a\": 1}} \n", "[1, 1]", "null"}) {
    EXPECT_TRUE(parse_json_strict(text).ok()) << text;
  }
  // The same name in two different objects is no repetition.
  EXPECT_EQ((*parse_json_strict(R"({"a": {"a": 1}})"))["a"]["a"], 1);
}

TEST(ParseJsonStrict, RejectsWhatOurFilesNeverHold) {
  const char* cases[] = {
      "",
      "   \n",
      "\xEF\xBB\xBF{}",                   // byte-order mark
      R"({"a": 1, "a": 2})",              // repeated member
      R"({"x": [{"b": 1, "b": 1}]})",     // repeated deep inside
      "{} {}",                            // something after the value
      "{\"a\": \"\xFF\"}",                // invalid UTF-8
      "{\"a\": 1,}",
  };
  for (const char* text : cases) {
    const auto parsed = parse_json_strict(text);
    EXPECT_FALSE(parsed.ok()) << text;
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().empty());
      EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
    }
  }
  EXPECT_NE(parse_json_strict(R"({"a": 1, "a": 2})").error().find("`a`"), std::string::npos);
}

std::string nested(const std::string& open, const std::string& close, std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Depth 100k once overflowed the stack of whatever walked the tree; the limit itself is exact.
TEST(ParseJsonStrict, RefusesNestingPastTheLimit) {
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    EXPECT_TRUE(parse_json_strict(nested(open, close, MAX_JSON_DEPTH)).ok()) << open;
    EXPECT_TRUE(parse_json_strict_sorted(nested(open, close, MAX_JSON_DEPTH)).ok()) << open;
    for (const std::size_t depth : {std::size_t{MAX_JSON_DEPTH} + 1, std::size_t{100'000}}) {
      const auto parsed = parse_json_strict(nested(open, close, depth));
      ASSERT_FALSE(parsed.ok()) << open << " x " << depth;
      EXPECT_NE(parsed.error().find("nesting deeper than 128 levels"), std::string::npos) << parsed.error();
      EXPECT_FALSE(parse_json_strict_sorted(nested(open, close, depth)).ok());
    }
  }
}

// One look-up per name finds a repetition however many members came before it, and an object
// closing inside another costs nothing per member of the outer one (flags.json's shape).
TEST(ParseJsonStrict, FindsARepeatedMemberAmongMany) {
  std::string text = "{";
  for (int i = 0; i < 50'000; ++i) text += "\"k" + std::to_string(i) + "\": {\"state\": 1},";
  text += "\"k12345\": 2}";
  const auto parsed = parse_json_strict_sorted(text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().find("`k12345`"), std::string::npos) << parsed.error();
}

// Objects of few names and of many are checked alike, and an inner object's names are its own
// however the outer object's names go on after it.
TEST(ParseJsonStrict, FindsARepeatAtEverySizeOfObject) {
  for (const int size : {1, 2, 15, 16, 17, 18, 40}) {
    std::string members;
    for (int i = 0; i < size; ++i) members += "\"k" + std::to_string(i) + "\": {\"k0\": 1, \"x\": 2}, ";
    EXPECT_TRUE(parse_json_strict("{" + members + "\"last\": 0}").ok()) << size;
    for (const int repeated : {0, size / 2, size - 1}) {
      const std::string name = "k" + std::to_string(repeated);
      const auto parsed = parse_json_strict("{" + members + "\"" + name + "\": 0}");
      ASSERT_FALSE(parsed.ok()) << size << " " << name;
      EXPECT_NE(parsed.error().find("`" + name + "`"), std::string::npos) << parsed.error();
    }
  }
  EXPECT_TRUE(parse_json_strict(R"({"a": {"b": 1}, "b": 2})").ok());
  EXPECT_FALSE(parse_json_strict(R"({"a": {"b": 1}, "b": 2, "a": 3})").ok());
  EXPECT_FALSE(parse_json_strict(R"([{"a": 1}, {"b": {"c": 1}, "b": 2}])").ok());
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  json value = {{"path", std::string("/photos/a\xFF.jpg")}};
  EXPECT_EQ(dump_json(value), "{\"path\":\"/photos/a\xEF\xBF\xBD.jpg\"}");
  ordered_json ordered = {{"b", 1}, {"a", 2.0}};
  EXPECT_EQ(dump_json(ordered, 2), "{\n  \"b\": 1,\n  \"a\": 2.0\n}");
}

}  // namespace
}  // namespace tovrel
