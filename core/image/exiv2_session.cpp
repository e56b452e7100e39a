#include "core/image/exiv2_session.h"

#include <exiv2/exiv2.hpp>

#include <exception>
#include <mutex>

namespace tovrel {
namespace {

thread_local std::vector<std::string>* current_messages = nullptr;

void collect_message(int /*level*/, const char* text) {
  if (current_messages != nullptr && text != nullptr) current_messages->emplace_back(text);
}

// The XMP toolkit calls back to lock and unlock in two separate calls, so no scoped lock can span
// them; it may also re-enter while registering namespaces.
std::recursive_mutex xmp_toolkit_lock;

void lock_xmp_toolkit(void* /*data*/, bool lock) {
  if (lock) {
    xmp_toolkit_lock.lock();
  } else {
    xmp_toolkit_lock.unlock();
  }
}

void set_up_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
    Exiv2::LogMsg::setHandler(collect_message);
    // Must happen before two threads can reach the toolkit; reading a JPEG's metadata does.
    Exiv2::XmpParser::initialize(lock_xmp_toolkit, nullptr);
    Exiv2::enableBMFF(true);  // EXIF inside HEIF and AVIF containers
  });
}

// Restores the thread's previous collector on every way out, a nested call included.
class MessageScope {
 public:
  explicit MessageScope(std::vector<std::string>* messages) : previous_(current_messages) {
    current_messages = messages;
  }
  MessageScope(const MessageScope&) = delete;
  MessageScope& operator=(const MessageScope&) = delete;
  ~MessageScope() { current_messages = previous_; }

 private:
  std::vector<std::string>* previous_;
};

}  // namespace

Status exiv2_call(const std::function<void()>& work, std::vector<std::string>* messages) {
  try {
    set_up_once();
    const MessageScope scope(messages);
    work();
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return {};
}

Status read_exif_data(std::span<const std::uint8_t> bytes, const std::function<void(const Exiv2::ExifData&)>& use) {
  return exiv2_call([&] {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    if (image.get() == nullptr) return;
    image->readMetadata();
    use(image->exifData());
  });
}

}  // namespace tovrel
