// The picture one request is about, decided once where the request enters: its path, its kind by
// the extension, its metadata (one stat, links followed), its file key, hashed when first asked
// for, and one opening of the file shared by every reader of the request: header, decoder,
// embedded preview, EXIF readers and the brightness calibration. Each request makes its own; it is
// not shared between threads.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/cache/cache_keys.h"
#include "core/decoders/byte_source.h"
#include "core/pixels/image_formats.h"

namespace tovrel {

// Whether two stats describe the same version of a file: the same size and last-write time.
bool same_file_version(const std::optional<struct stat>& a, const std::optional<struct stat>& b);

class Picture {
 public:
  // Never fails: a file whose metadata cannot be read is a picture without metadata, and each
  // road tells what is wrong when it needs what is missing.
  static Picture at(std::filesystem::path path);

  Picture(Picture&&) noexcept = default;
  Picture& operator=(Picture&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  const std::optional<std::string>& extension() const { return extension_; }
  PictureKind kind() const { return kind_; }
  bool is_raw() const { return kind_ == PictureKind::Raw; }

  // As read when the picture was made, or as the opened file reports it when the file had changed
  // by then: the keys always describe the bytes read.
  const std::optional<struct stat>& metadata() const { return metadata_; }
  // Size and last-write time; the error is "无法读取文件信息: …".
  Result<FileIdentity> identity() const;
  // The fkey; none without metadata.
  const std::optional<std::string>& file_key() const;

  // The file opened for reading, the first time it is asked for; a failure stays, with the
  // system's description.
  Result<ByteSource*> source();
  // Gives back the memory the source holds (the file stays open), before work that no longer
  // needs the bytes: a plug-in run, encoding a preview.
  void release_bytes();

 private:
  Picture() = default;
  void adopt_opened_metadata(const struct stat& opened);

  std::filesystem::path path_;
  std::optional<std::string> extension_;
  PictureKind kind_ = PictureKind::Unsupported;
  std::optional<struct stat> metadata_;
  int stat_errno_ = 0;
  mutable std::optional<std::optional<std::string>> file_key_;  // the outer one: hashed yet
  std::optional<ByteSource> source_;
  std::optional<std::string> open_error_;
};

}  // namespace tovrel
