#include "core/base/json_io.h"

#include <gtest/gtest.h>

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

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  json value = {{"path", std::string("/photos/a\xFF.jpg")}};
  EXPECT_EQ(dump_json(value), "{\"path\":\"/photos/a\xEF\xBF\xBD.jpg\"}");
  ordered_json ordered = {{"b", 1}, {"a", 2.0}};
  EXPECT_EQ(dump_json(ordered, 2), "{\n  \"b\": 1,\n  \"a\": 2.0\n}");
}

}  // namespace
}  // namespace tovrel
