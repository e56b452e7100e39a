#include "core/base/keyed_lock_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrel {
namespace {

TEST(KeyedLockMap, OneKeySharesOneLockAndOnlyUnheldLocksAreForgotten) {
  KeyedLockMap map;
  const KeyedLockMap::Lock held = map.lock_for("held");
  EXPECT_EQ(map.lock_for("held"), held);
  EXPECT_NE(map.lock_for("other"), held);

  for (int i = 0; map.size() <= KeyedLockMap::PRUNE_ABOVE; ++i) (void)map.lock_for("k" + std::to_string(i));
  (void)map.lock_for("after");  // the map is over its limit: the unreferenced locks go
  EXPECT_EQ(map.size(), 2u);    // "held", and the one just asked for
  EXPECT_EQ(map.lock_for("held"), held);
}

}  // namespace
}  // namespace tovrel
