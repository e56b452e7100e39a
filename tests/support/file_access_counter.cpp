// The replacements forward to the C library's own functions, found with dlsym(RTLD_NEXT).
#include "file_access_counter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

namespace tovrel::testing {
namespace {

// Written only while no counter is active, so the replacements read them without a lock.
char watched_given[PATH_MAX];
// The constructor's second spelling of the file, made absolute against the working directory of
// that moment; a later change of directory does not alter it.
char watched_absolute[PATH_MAX];
// Set last by the constructor with release order and read first by is_watched with acquire order,
// so a thread that sees true also sees both finished paths.
std::atomic<bool> active{false};
std::atomic<std::uint64_t> opens{0};
std::atomic<std::uint64_t> stats{0};

// Compares text only and resolves nothing. With "a.txt" watched from /tmp, "a.txt" and
// "/tmp/a.txt" match, while "/tmp/./a.txt" or a link to the file does not.
bool is_watched(const char* path) {
  if (!active.load(std::memory_order_acquire) || path == nullptr) return false;
  return strcmp(path, watched_given) == 0 || strcmp(path, watched_absolute) == 0;
}

// The replacements call this before they forward, so a call that then fails counts too. Relaxed
// order is enough because the number guards no other data.
void count(std::atomic<std::uint64_t>& counter, const char* path) {
  if (is_watched(path)) counter.fetch_add(1, std::memory_order_relaxed);
}

// RTLD_NEXT searches the objects after this one, which skips the replacement of the same name;
// finding that one would make it call itself without end. Without a function to forward to, the
// process aborts.
template <typename Function>
Function real(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function>(found);
}

// strncpy writes no terminator when the path fills the space it is given, so the last byte is set
// by hand. A longer path is cut to PATH_MAX - 1 bytes.
void copy_path(char (&into)[PATH_MAX], const std::string& path) {
  strncpy(into, path.c_str(), PATH_MAX - 1);
  into[PATH_MAX - 1] = '\0';
}

// A mode follows the flags only when the call may create a file.
mode_t mode_from(int flags, va_list arguments) {
  // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared: a plain directory open
  // must not pass for one that brings a mode. Reading an argument the caller never passed is
  // undefined.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

// The order matters: both paths and the zeroed counts must be in place before active lets the
// replacements look at them.
FileAccessCounter::FileAccessCounter(const std::filesystem::path& file) {
  copy_path(watched_given, file.native());
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  // If no absolute path can be made, both buffers hold the name as given. The normal form drops
  // "." and ".." by text alone and follows no links.
  copy_path(watched_absolute, error ? file.native() : absolute.lexically_normal().native());
  opens = 0;
  stats = 0;
  active.store(true, std::memory_order_release);
}

// Ends the counting but leaves paths and counts in place until the next counter overwrites them.
FileAccessCounter::~FileAccessCounter() { active.store(false, std::memory_order_release); }

FileAccesses FileAccessCounter::counted() const { return {opens.load(), stats.load()}; }

}  // namespace tovrel::testing

using tovrel::testing::count;
using tovrel::testing::opens;
using tovrel::testing::real;
using tovrel::testing::stats;

extern "C" {

// The name serves as the function defined and, through #name, as the symbol looked up. The static
// keeps the lookup to the first call. A mode of 0 is passed on when the caller gave none, which
// the real function then ignores.
#define TOVREL_COUNTED_OPEN(name)                                                 \
  int name(const char* path, int flags, ...) {                                    \
    va_list arguments;                                                            \
    va_start(arguments, flags);                                                   \
    const mode_t mode = tovrel::testing::mode_from(flags, arguments);             \
    va_end(arguments);                                                            \
    count(opens, path);                                                           \
    static const auto forward = real<int (*)(const char*, int, ...)>(#name);      \
    return forward(path, flags, mode);                                            \
  }
// The 64-bit names are symbols of their own, so a program built for large files would go uncounted
// if only the plain ones were replaced.
TOVREL_COUNTED_OPEN(open)
TOVREL_COUNTED_OPEN(open64)

#define TOVREL_COUNTED_OPENAT(name)                                               \
  int name(int dir, const char* path, int flags, ...) {                           \
    va_list arguments;                                                            \
    va_start(arguments, flags);                                                   \
    const mode_t mode = tovrel::testing::mode_from(flags, arguments);             \
    va_end(arguments);                                                            \
    count(opens, path);                                                           \
    static const auto forward = real<int (*)(int, const char*, int, ...)>(#name); \
    return forward(dir, path, flags, mode);                                       \
  }
TOVREL_COUNTED_OPENAT(openat)
TOVREL_COUNTED_OPENAT(openat64)

int __open_2(const char* path, int flags) {
  // The C library's checked headers can turn an open without a mode into this call, so there is no
  // variable argument to read here.
  count(opens, path);
  static const auto forward = real<int (*)(const char*, int)>("__open_2");
  return forward(path, flags);
}

int __open64_2(const char* path, int flags) {
  count(opens, path);
  static const auto forward = real<int (*)(const char*, int)>("__open64_2");
  return forward(path, flags);
}

FILE* fopen(const char* path, const char* mode) {
  count(opens, path);
  static const auto forward = real<FILE* (*)(const char*, const char*)>("fopen");
  return forward(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  count(opens, path);
  static const auto forward = real<FILE* (*)(const char*, const char*)>("fopen64");
  return forward(path, mode);
}

// The struct keyword is needed because stat names both a function and a type, and the function
// would hide the type.
#define TOVREL_COUNTED_STAT(name, info_type)                                          \
  int name(const char* path, struct info_type* info) {                                \
    count(stats, path);                                                               \
    static const auto forward = real<int (*)(const char*, struct info_type*)>(#name); \
    return forward(path, info);                                                       \
  }
TOVREL_COUNTED_STAT(stat, stat)
TOVREL_COUNTED_STAT(stat64, stat64)
TOVREL_COUNTED_STAT(lstat, stat)
TOVREL_COUNTED_STAT(lstat64, stat64)

int fstatat(int dir, const char* path, struct stat* info, int flags) {
  // The directory plays no part in the match: a relative path counts when its text equals the
  // watched name, whatever dir refers to.
  count(stats, path);
  static const auto forward = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return forward(dir, path, info, flags);
}

int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
  count(stats, path);
  static const auto forward = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return forward(dir, path, info, flags);
}

// One call counts once, whichever fields the mask asks for.
int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* info) {
  count(stats, path);
  static const auto forward = real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  return forward(dir, path, flags, mask, info);
}

}  // extern "C"
