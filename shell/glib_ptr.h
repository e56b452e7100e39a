// Owning handles for GLib and GObject resources, so every reference the shell takes is released
// exactly once, on every path.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace tovrel::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A strong reference to a GObject of type T.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference on an object the caller does not own.
template <typename T>
GObjectPtr<T> ref_object(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Fills a GError out-parameter and owns what it receives: call(&error.out()).
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ && raw_->message ? raw_->message : "unknown error"; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

 private:
  GError* raw_ = nullptr;
};

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A string GLib allocated and handed to us.
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

inline std::string take_string(gchar* owned) {
  const GCharPtr holder(owned);
  return holder ? std::string(holder.get()) : std::string();
}

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

struct GSListFree {
  void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};
// A list of strings GLib allocated, each freed with the list.
using GStringListPtr = std::unique_ptr<GSList, GSListFree>;

}  // namespace tovrel::shell
