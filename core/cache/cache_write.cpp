#include "core/cache/cache_write.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/base/text.h"
#include "core/platform/file_io.h"

namespace tovrel {

std::string fit_file_name(std::string_view head, std::string_view tail) {
  head = utf8_prefix(head, tail.size() < FILE_NAME_LIMIT ? FILE_NAME_LIMIT - tail.size() : 0);
  std::string name(head);
  name += tail;
  return name;
}

std::string temporary_tag() {
  static std::atomic<std::uint64_t> next{0};
  return fmt::format("{}-{}", ::getpid(), next.fetch_add(1, std::memory_order_relaxed));
}

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  return std::filesystem::path(target).concat(".tmp" + temporary_tag());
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
  if (failure->stage == platform::ReplaceFailure::Stage::Commit && regular_file_exists(target)) return {};
  return fail(failure->detail);
}

}  // namespace tovrel
