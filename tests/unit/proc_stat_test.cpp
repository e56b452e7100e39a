#include "core/platform/proc_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrel::platform {
namespace {

TEST(ProcStatField, CountsFromTheNamesLastParenthesis) {
  // A name may hold ") " and "(": the fields after it must still count right.
  const std::string line = "4242 (odd) (x) S 1200 4242 1200 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 0 987654 1 2\n";
  const struct {
    int number;
    std::optional<std::string_view> field;
  } cases[] = {
      {3, "S"}, {4, "1200"}, {22, "987654"}, {24, "2"},  // the last field, before the newline
      {25, std::nullopt}, {2, std::nullopt},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.number);
    EXPECT_EQ(proc_stat_field(line, item.number), item.field);
  }
  EXPECT_FALSE(proc_stat_field("garbage without a name", 3));
  EXPECT_FALSE(proc_stat_field("1 (short)", 3));
}

}  // namespace
}  // namespace tovrel::platform
