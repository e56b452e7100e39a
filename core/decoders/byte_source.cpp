#include "core/decoders/byte_source.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/platform/file_io.h"

namespace tovrel {

Result<ByteSource> ByteSource::open_file(const std::filesystem::path& path) {
  // A FIFO among the pictures must not hold a pool thread waiting for a writer that never comes.
  TOVREL_TRY(platform::RegularFile file, platform::open_regular_file(path));
  return from_regular_file(std::move(file));
}

ByteSource ByteSource::from_regular_file(platform::RegularFile file) {
  ByteSource source;
  source.fd_ = std::move(file.fd);
  source.size_ = static_cast<std::uint64_t>(file.info.st_size);
  return source;
}

Result<ByteSource> ByteSource::from_descriptor(UniqueFd fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(platform::system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  ByteSource source;
  source.fd_ = std::move(fd);
  source.size_ = static_cast<std::uint64_t>(info.st_size);
  return source;
}

ByteSource ByteSource::from_memory(std::span<const std::uint8_t> bytes) {
  ByteSource source;
  source.memory_ = bytes;
  source.size_ = bytes.size();
  source.loaded_ = true;
  return source;
}

Result<std::size_t> ByteSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (loaded_) {
    if (offset >= memory_.size()) return std::size_t{0};
    const std::size_t count = std::min<std::uint64_t>(out.size(), memory_.size() - offset);
    if (count == 0) return std::size_t{0};
    std::memcpy(out.data(), memory_.data() + offset, count);
    return count;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(platform::system_error_text(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Status ByteSource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) {
  TOVREL_TRY(const std::size_t got, read_at(offset, out));
  if (got != out.size()) return fail("unexpected end of file");
  return {};
}

Result<std::span<const std::uint8_t>> ByteSource::contents() {
  if (loaded_) return memory_;
  if (size_ > MAX_INPUT_BYTES) return fail(fmt::format("file too large ({} bytes)", size_));
  // Only the bytes read are ever handed out.
  TOVREL_TRY(owned_, LargeBuffer::allocate(static_cast<std::size_t>(size_), LargeBuffer::Fill::Any,
                                           LargeBuffer::Pages::Reused));
  // A file that shrank since it was opened yields what is there; one that grew, what it held then.
  TOVREL_TRY(const std::size_t got, read_at(0, {owned_.data(), static_cast<std::size_t>(size_)}));
  memory_ = {owned_.data(), got};
  size_ = got;
  loaded_ = true;
  return memory_;
}

Result<std::span<const std::uint8_t>> ByteSource::view() {
  if (loaded_ || size_ <= VIEW_LOAD_BYTES) return contents();
  const auto length = static_cast<std::size_t>(size_);
  if (!ends_) {
    if (size_ > MAX_INPUT_BYTES) return fail(fmt::format("file too large ({} bytes)", size_));
    // In whole huge pages, so the ends take a handful of faults rather than one per 4 KiB.
    const std::size_t mapped = huge_page_rounded(length);
    std::uint8_t* const bytes = map_huge_aligned(mapped, Commit::AsTouched);
    if (bytes == nullptr) return fail(platform::system_error_text(errno));
    std::unique_ptr<std::uint8_t, MappingRelease> image(bytes, MappingRelease{mapped});
    // A file cut short since it was opened reads short here, and the missing part stays zeros.
    const auto end_bytes = static_cast<std::size_t>(std::min(VIEW_END_BYTES, size_ / 2));
    for (const std::uint64_t at : {std::uint64_t{0}, size_ - end_bytes}) {
      populate_huge_pages(image.get(), mapped, static_cast<std::size_t>(at), end_bytes);
      const Result<std::size_t> got = read_at(at, {image.get() + at, end_bytes});
      if (!got) return fail(got.error());
    }
    ends_ = std::move(image);
  }
  return std::span<const std::uint8_t>(ends_.get(), length);
}

void ByteSource::release_memory() {
  if (!fd_.valid()) return;
  owned_ = LargeBuffer();
  memory_ = {};
  loaded_ = false;
  ends_.reset();
}

void MappingRelease::operator()(std::uint8_t* bytes) const { ::munmap(bytes, length); }

}  // namespace tovrel
