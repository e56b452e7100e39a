/*
 * Settles a file's path, kind and metadata up front and puts off hashing and opening until asked.
 * A failed stat is kept as its errno, which identity() later turns into an error text. source()
 * opens the file at most once; when the opened file differs from the earlier stat, its metadata
 * takes over and the file key is hashed afresh.
 */
#include "core/cache/picture.h"

#include <cerrno>

#include "core/platform/file_io.h"

namespace tovrel {

Picture Picture::at(std::filesystem::path path) {
  Picture picture;
  picture.path_ = std::move(path);
  picture.extension_ = lower_extension(picture.path_);
  picture.kind_ = picture_kind(picture.extension_);
  struct stat info {};
  if (::stat(picture.path_.c_str(), &info) == 0) {
    picture.metadata_ = info;
  } else {
    picture.stat_errno_ = errno;
  }
  return picture;
}

Result<FileIdentity> Picture::identity() const {
  if (!metadata_) return fail("无法读取文件信息: " + platform::system_error_text(stat_errno_));
  return identity_from_stat(static_cast<std::uint64_t>(metadata_->st_size), metadata_->st_mtim.tv_sec,
                            metadata_->st_mtim.tv_nsec);
}

const std::optional<std::string>& Picture::file_key() const {
  if (!file_key_) {
    const Result<FileIdentity> known = identity();
    // An absent key is remembered too, so the outer optional is filled either way.
    file_key_.emplace(known ? std::optional<std::string>(file_cache_key(path_, *known)) : std::nullopt);
  }
  return *file_key_;
}

bool same_file_version(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
  // Two missing stats count as equal and a single missing one as a change, so a picture made
  // without metadata adopts what the opened file reports.
  if (!a || !b) return !a && !b;
  return a->st_size == b->st_size && a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec;
}

void Picture::adopt_opened_metadata(const struct stat& opened) {
  if (same_file_version(metadata_, opened)) return;
  metadata_ = opened;
  file_key_.reset();
}

Result<ByteSource*> Picture::source() {
  if (source_) return &*source_;
  if (open_error_) return fail(*open_error_);
  Result<platform::RegularFile> file = platform::open_regular_file(path_);
  if (!file) {
    open_error_ = file.error();
    return fail(*open_error_);
  }
  adopt_opened_metadata(file->info);
  source_.emplace(ByteSource::from_regular_file(std::move(*file)));
  return &*source_;
}

void Picture::release_bytes() {
  if (source_) source_->release_memory();
}

}  // namespace tovrel
