/*
 * Checks the text rfc3339_local gives for one fixed instant, first with different fractions added
 * in one zone, then on the whole second in two other zones. The result depends on the zone last
 * set through the fixture, so use_zone has to come before the calls it is meant for.
 */
#include "core/base/local_time.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tovrel {
namespace {

using namespace std::chrono;

class LocalTimeTest : public ::testing::Test {
 protected:
  void use_zone(const char* zone) { zone_.use(zone); }
  testing::LocalTimeZone zone_;
};

TEST_F(LocalTimeTest, Rfc3339HasTheFewestExactFractionDigitsAndANumericOffset) {
  // POSIX zone strings count hours west of UTC, so -8 here reads as +08:00 and 3:30 below as
  // -03:30.
  use_zone("<+08>-8");
  // 2025-03-07T13:04:05Z
  const SystemTime second{seconds(1741352645)};
  // Fraction digits come in groups of three: 123456700 ns takes nine, because six would lose the
  // last 700 ns.
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "2025-03-07T21:04:05+08:00"},
      {milliseconds(120), "2025-03-07T21:04:05.120+08:00"},
      {microseconds(123456), "2025-03-07T21:04:05.123456+08:00"},
      {nanoseconds(123456700), "2025-03-07T21:04:05.123456700+08:00"},
      {nanoseconds(100), "2025-03-07T21:04:05.000000100+08:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_local(second + duration_cast<SystemTime::duration>(c.fraction)), c.text);
  }
  use_zone("UTC0");
  EXPECT_EQ(rfc3339_local(second), "2025-03-07T13:04:05+00:00") << "never Z";
  use_zone("<-0330>3:30");
  EXPECT_EQ(rfc3339_local(second), "2025-03-07T09:34:05-03:30");
}

}  // namespace
}  // namespace tovrel
