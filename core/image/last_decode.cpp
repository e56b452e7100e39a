#include "core/image/last_decode.h"

namespace tovrel {

void clear_last_decode() {
  std::optional<LastDecode> released = LAST_DECODE.with([](std::optional<LastDecode>& memo) {
    std::optional<LastDecode> taken = std::move(memo);
    memo.reset();
    return taken;
  });
}

}  // namespace tovrel
