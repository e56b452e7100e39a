#include "core/image/last_decode.h"

#include "core/image/image_state.h"

namespace tovrel {

void clear_last_decode(ImageState& image) {
  std::optional<LastDecode> released = image.LAST_DECODE.with([](std::optional<LastDecode>& memo) {
    std::optional<LastDecode> taken = std::move(memo);
    memo.reset();
    return taken;
  });
}

}  // namespace tovrel
