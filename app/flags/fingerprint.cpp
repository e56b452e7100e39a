#include "app/flags/fingerprint.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "core/base/blake3.h"
#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"
#include "core/platform/logger.h"

namespace tovrel {
namespace {

constexpr std::size_t WHOLE_READ_PIECE = 65536;
constexpr std::size_t FINGERPRINT_DIGEST_BYTES = 16;
constexpr std::size_t SIZE_BYTES = 8;

std::uint64_t mtime_nanoseconds(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const auto seconds = static_cast<std::uint64_t>(time.tv_sec);
  const auto nanos = static_cast<std::uint64_t>(time.tv_nsec);
  if (seconds > (max - nanos) / 1'000'000'000) return max;
  return seconds * 1'000'000'000 + nanos;
}

std::string read_error(int error_number) {
  return fmt::format("读取失败: {}", platform::system_error_text(error_number));
}

// A file of at most FINGERPRINT_WHOLE_LIMIT bytes is read to its end behind the size: if it grew or
// shrank since its size was taken, what is there now is hashed.
Status read_to_end(int fd, std::vector<std::uint8_t>& message) {
  std::size_t filled = message.size();
  message.resize(message.capacity());
  for (;;) {
    if (filled == message.size()) message.resize(filled + WHOLE_READ_PIECE);
    const ssize_t got = ::read(fd, message.data() + filled, message.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(read_error(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  message.resize(filled);
  return {};
}

std::string fingerprint_text(const std::array<std::uint8_t, Blake3::OUT_LEN>& digest) {
  std::string text = "b3:";
  text.reserve(3 + 2 * FINGERPRINT_DIGEST_BYTES);
  for (std::size_t i = 0; i < FINGERPRINT_DIGEST_BYTES; ++i) text += fmt::format("{:02x}", digest[i]);
  return text;
}

// A NUL inside the page's text would silently cut the path short at the system call.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

std::optional<SizeMtime> file_size_mtime(const std::string& path) {
  struct stat info {};
  if (has_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return SizeMtime{static_cast<std::uint64_t>(info.st_size), mtime_nanoseconds(info.st_mtim)};
}

std::string file_identity_key(std::string_view path, std::uint64_t size, std::uint64_t mtime_ns) {
  return fmt::format("{}|{}|{}", path, size, mtime_ns);
}

std::array<std::uint64_t, 3> fingerprint_sample_offsets(std::uint64_t size) {
  // Only called above the limit, so the middle sample starts past the first and ends before the last.
  return {0, size / 2 - FINGERPRINT_CHUNK / 2, size - FINGERPRINT_CHUNK};
}

Status read_chunk_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(fmt::format("定位失败: {}", platform::system_error_text(EINVAL)));
  }
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::pread(fd, buffer.data() + filled, buffer.size() - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(read_error(errno));
    }
    if (got == 0) return fail("读取失败: failed to fill whole buffer (unexpected end of file)");
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string> file_fingerprint(const std::string& path) {
  // A FIFO or a device is refused at once: reading one would wait for a writer or never end.
  auto opened = platform::open_regular_file(path);
  if (!opened) return fail(fmt::format("打开失败: {}", opened.error()));
  const UniqueFd& fd = opened->fd;
  const auto size = static_cast<std::uint64_t>(opened->info.st_size);

  // The whole message in one buffer, the size in front, handed to the hasher at once: its chunks
  // then line up with the buffer and are hashed many at a time.
  std::vector<std::uint8_t> message;
  message.reserve(SIZE_BYTES + static_cast<std::size_t>(std::min(size, FINGERPRINT_WHOLE_LIMIT)));
  for (std::size_t i = 0; i < SIZE_BYTES; ++i) message.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  if (size <= FINGERPRINT_WHOLE_LIMIT) {
    TOVREL_CHECK(read_to_end(fd.get(), message));
  } else {
    message.resize(SIZE_BYTES + 3 * FINGERPRINT_CHUNK);
    std::span<std::uint8_t> sample = std::span(message).subspan(SIZE_BYTES, FINGERPRINT_CHUNK);
    for (const std::uint64_t offset : fingerprint_sample_offsets(size)) {
      TOVREL_CHECK(read_chunk_at(fd.get(), offset, sample));
      sample = std::span(sample.data() + FINGERPRINT_CHUNK, FINGERPRINT_CHUNK);
    }
  }
  Blake3 hasher;
  hasher.update(message);
  return fingerprint_text(hasher.finalize());
}

void log_fingerprint_failure(std::string_view path, std::string_view error) {
  write_log("ERROR", "tovrel", fmt::format("指纹计算失败 {}: {}", path, error));
}

std::vector<Result<std::string>> fingerprint_all(const std::vector<FlagQuery>& queries, const RunEach& run_each) {
  std::vector<Result<std::string>> fingerprints(queries.size(), fail("not hashed"));
  run_each(queries.size(), [&](std::size_t i) { fingerprints[i] = file_fingerprint(queries[i].path); });
  return fingerprints;
}

std::vector<FingerprintedQuery> fingerprint_pending(const std::vector<FlagQuery>& pending, const RunEach& run_each) {
  std::vector<Result<std::string>> fingerprints = fingerprint_all(pending, run_each);
  std::vector<FingerprintedQuery> done;
  done.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (!fingerprints[i]) {
      log_fingerprint_failure(pending[i].path, fingerprints[i].error());
      continue;
    }
    done.push_back({pending[i], std::move(fingerprints[i]).value()});
  }
  return done;
}

}  // namespace tovrel
