/*
 * Names and writes cache files, and judges from its first and last bytes whether a stored picture
 * is complete. A writer passes a name from temporary_beside together with the target to
 * write_cache_file, which either replaces the target or removes the temporary file. The two
 * completeness checks share one comparison, on bytes in memory or on the two ends read from a
 * file; neither decodes the picture.
 */
#include "core/cache/cache_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"

namespace tovrel {

std::string fit_file_name(std::string_view head, std::string_view tail) {
  // A tail of 20 bytes leaves up to 235 for the head. The comparison keeps the unsigned
  // subtraction from wrapping: a tail of 255 bytes or more becomes the whole name.
  head = utf8_prefix(head, tail.size() < FILE_NAME_LIMIT ? FILE_NAME_LIMIT - tail.size() : 0);
  std::string name(head);
  name += tail;
  return name;
}

std::string temporary_tag() {
  // Relaxed order is enough, as only the number must be unique and no other data depends on it.
  static std::atomic<std::uint64_t> next{0};
  return fmt::format("{}-{}", ::getpid(), next.fetch_add(1, std::memory_order_relaxed));
}

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  // "a.jpg" becomes something like "a.jpg.tmp4711-0". The ".tmp" must match what is_temporary_name
  // looks for, or leftovers would be treated as ordinary cache files. Staying in the same folder
  // keeps the rename within one file system.
  return std::filesystem::path(target).concat(".tmp" + temporary_tag());
}

namespace {

constexpr std::array<std::uint8_t, 3> JPEG_START = {0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 2> JPEG_END = {0xFF, 0xD9};
constexpr std::array<std::uint8_t, 8> PNG_START = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 12> PNG_END = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// The longest of the four patterns, so one read of this length at each end serves both formats.
constexpr std::size_t ENDS_BYTES = PNG_END.size();

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& part) {
  return bytes.size() >= N && std::equal(part.begin(), part.end(), bytes.begin());
}

template <std::size_t N>
bool ends_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& part) {
  return bytes.size() >= N && std::equal(part.begin(), part.end(), bytes.end() - N);
}

// The head picks the format and the tail must match that same format. The two spans may overlap or
// be the same bytes.
bool is_whole(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  if (starts_with(head, JPEG_START)) return ends_with(tail, JPEG_END);
  if (starts_with(head, PNG_START)) return ends_with(tail, PNG_END);
  return false;
}

}  // namespace

bool is_whole_cache_picture(std::span<const std::uint8_t> bytes) {
  // The size test refuses overlapping markers: the four bytes FF D8 FF D9 match both start and
  // end, yet hold no picture.
  return bytes.size() > JPEG_START.size() + JPEG_END.size() && is_whole(bytes, bytes);
}

bool is_whole_cache_picture(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the file type is checked
  // right after.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size <= JPEG_START.size() + JPEG_END.size()) return false;
  std::array<std::uint8_t, ENDS_BYTES> head{}, tail{};
  // A file of 100 bytes is read at 0 to 11 and 88 to 99; one of 8 bytes is read whole both times.
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, ENDS_BYTES));
  if (::pread(fd.get(), head.data(), length, 0) != static_cast<ssize_t>(length)) return false;
  if (::pread(fd.get(), tail.data(), length, static_cast<off_t>(size - length)) != static_cast<ssize_t>(length)) {
    return false;
  }
  // Cutting to the length read keeps the arrays' zero filling out of the end comparison for short
  // files.
  return is_whole(std::span(head).first(length), std::span(tail).first(length));
}

bool regular_file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Status write_cache_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                        std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto failure = platform::replace_file(target, temporary, text, platform::Durability::Plain);
  if (!failure) return {};
  (void)::unlink(temporary.c_str());
  // Only a failure at the commit stage can be forgiven. One at an earlier stage is reported even
  // if the target exists.
  if (failure->stage == platform::ReplaceFailure::Stage::Commit && regular_file_exists(target)) return {};
  return fail(failure->detail);
}

}  // namespace tovrel
