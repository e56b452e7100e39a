/*
 * Keeps at most one decoded picture in the image state, read and replaced under the guard's lock.
 * A lookup that misses, for instance after a change of brightness mode, leaves the memo as it was.
 */
#include "core/image/last_decode.h"

#include "core/image/image_state.h"

namespace tovrel {

SharedImage lookup_last_decode(const ImageState& image, const std::filesystem::path& path, std::int64_t modified,
                               std::uint64_t size) {
  const bool native = image.BRIGHT_NATIVE.load();
  return image.LAST_DECODE.with([&](const std::optional<LastDecode>& memo) -> SharedImage {
    if (!memo || memo->path != path || memo->modified != modified || memo->size != size ||
        memo->bright_native != native) {
      return nullptr;
    }
    return memo->image;
  });
}

void remember_last_decode(ImageState& image, LastDecode decode) {
  std::optional<LastDecode> replaced = image.LAST_DECODE.with([&](std::optional<LastDecode>& memo) {
    std::optional<LastDecode> taken = std::move(memo);
    memo = std::move(decode);
    return taken;
  });
}

void clear_last_decode(ImageState& image) {
  std::optional<LastDecode> released = image.LAST_DECODE.with([](std::optional<LastDecode>& memo) {
    std::optional<LastDecode> taken = std::move(memo);
    // Moving from an optional leaves it holding a moved-from value; without the reset the memo
    // would still count as filled.
    memo.reset();
    return taken;
  });
}

}  // namespace tovrel
