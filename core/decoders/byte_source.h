// Where a decoder reads its bytes from: a file, read lazily by offset, or bytes already in memory.
// One source serves a whole request (sniffing, header, pixels, metadata), so a picture is opened once.
// Header readers take only the few bytes they need; decoders that want the whole stream ask for
// contents(), which reads a file once, into one buffer; metadata readers that touch a few parts of a
// large file ask for view(), which reads only its ends. Nothing here maps the file itself: another
// program may cut it short while we read, and a mapped page that is gone kills the reader (SIGBUS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/base/result.h"
#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"
#include "core/pixels/large_buffer.h"

namespace tovrel {

// No compressed picture of ours comes near this; a larger file is refused rather than read into memory.
inline constexpr std::uint64_t MAX_INPUT_BYTES = std::uint64_t{2} << 30;

// Up to this size view() reads the whole file.
inline constexpr std::uint64_t VIEW_LOAD_BYTES = std::uint64_t{16} << 20;

// What view() reads at each end of a larger file: the same windows the RAW preview search reads, so
// they come from the page cache.
inline constexpr std::uint64_t VIEW_END_BYTES = std::uint64_t{4} << 20;

// Gives an anonymous mapping back.
struct MappingRelease {
  std::size_t length = 0;
  void operator()(std::uint8_t* bytes) const;
};

class ByteSource {
 public:
  // The error is the system's description ("No such file or directory (os error 2)").
  static Result<ByteSource> open_file(const std::filesystem::path& path);
  static ByteSource from_memory(std::span<const std::uint8_t> bytes);
  // A descriptor opened elsewhere (a limited child's file); it must name a regular file.
  static Result<ByteSource> from_descriptor(UniqueFd fd);
  static ByteSource from_regular_file(platform::RegularFile file);

  ByteSource(ByteSource&& other) noexcept = default;
  ByteSource& operator=(ByteSource&& other) noexcept = default;

  std::uint64_t size() const { return size_; }

  // Copies up to out.size() bytes from offset; fewer only at the end of the data.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out);

  // Reads exactly out.size() bytes or fails with "unexpected end of file".
  Status read_exact(std::uint64_t offset, std::span<std::uint8_t> out);

  // The whole stream. For a file the bytes stay owned by this source.
  Result<std::span<const std::uint8_t>> contents();

  // The whole stream as far as a metadata reader needs it, without reading all of a large file: the
  // contents when they are loaded or the file is small (up to VIEW_LOAD_BYTES), else a private image
  // of the file's length in which the first and last VIEW_END_BYTES are read and the rest reads as
  // zeros (untouched anonymous pages cost no memory). Metadata sits at the ends (a RAW file's IFDs
  // at its start, a TIFF's often after its strips); decoders, which touch every byte, use contents().
  Result<std::span<const std::uint8_t>> view();

  // Gives back the memory contents() and view() hold; later reads go to the file again. Nothing
  // happens for bytes that were handed in from memory.
  void release_memory();

 private:
  ByteSource() = default;

  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::span<const std::uint8_t> memory_;
  LargeBuffer owned_;
  bool loaded_ = false;
  std::unique_ptr<std::uint8_t, MappingRelease> ends_;
};

}  // namespace tovrel
