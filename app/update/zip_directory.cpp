/*
 * Reads entry names straight from a zip archive's bytes. It searches the file's tail for the end
 * record, follows it to the ZIP64 record when a field is too small for its value, then loads the
 * central directory in one piece and steps through its headers. Offsets and sizes come from the
 * archive itself, so each is checked against the file or the loaded bytes before it is used.
 */
#include "app/update/zip_directory.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "core/platform/file_io.h"

namespace tovrel {
namespace {

constexpr std::string_view END_SIGNATURE = "PK\x05\x06";
constexpr std::string_view ZIP64_LOCATOR_SIGNATURE = "PK\x06\x07";
constexpr std::string_view ZIP64_END_SIGNATURE = "PK\x06\x06";
constexpr std::string_view HEADER_SIGNATURE = "PK\x01\x02";
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t HEADER_SIZE = 46;
constexpr std::size_t MAX_COMMENT = 65'535;
// A directory this large is no update package of ours.
constexpr std::uint64_t MAX_DIRECTORY_BYTES = 64 << 20;

// Starts from the highest byte: the bytes 34 12 give 0x12, then 0x1234. The caller must make sure
// that `at + width` lies within `bytes`.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// pread may return less than asked, so it repeats until the range is full. The whole length is
// allocated first, so callers must bound it.
Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) return fail(platform::system_error_text(errno));
    if (got == 0) return fail("the archive ends early");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

// Holds the numbers as the archive states them; central_directory_names checks them against the
// file.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The last end record whose comment reaches exactly to the end of the file.
Result<Directory> find_directory(int fd, std::uint64_t file_size) {
  // The comment's length is a 16-bit field, so the end record starts within the last 22 + 65,535 =
  // 65,557 bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, END_SIZE + MAX_COMMENT);
  const std::uint64_t tail_offset = file_size - tail_size;
  TOVREL_TRY(const std::string tail, read_at(fd, tail_offset, tail_size));
  // Goes backwards from the last place a whole record fits: a tail of 22 bytes tries only position
  // 0, a shorter one tries none.
  for (std::size_t at = tail.size() >= END_SIZE ? tail.size() - END_SIZE + 1 : 0; at-- > 0;) {
    if (tail.compare(at, 4, END_SIGNATURE) != 0) continue;
    // Skips signature bytes that merely occur inside a comment. In a 100-byte file without a
    // comment the record is at 78, and 78 + 22 + 0 = 100.
    if (at + END_SIZE + little_endian(tail, at + 20, 2) != tail.size()) continue;
    Directory directory{little_endian(tail, at + 10, 2), little_endian(tail, at + 12, 4), little_endian(tail, at + 16, 4)};
    // A field with all bits set says that the real value is in the ZIP64 record.
    const bool zip64 = directory.entries == 0xFFFF || directory.size == 0xFFFF'FFFF || directory.offset == 0xFFFF'FFFF;
    if (!zip64) return directory;
    const std::uint64_t end_offset = tail_offset + at;
    // The locator sits directly before the end record; without this test the subtraction below
    // would wrap around.
    if (end_offset < ZIP64_LOCATOR_SIZE) return fail("the ZIP64 end record is missing");
    TOVREL_TRY(const std::string locator, read_at(fd, end_offset - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE));
    if (locator.compare(0, 4, ZIP64_LOCATOR_SIGNATURE) != 0) return fail("the ZIP64 end record is missing");
    const std::uint64_t record_offset = little_endian(locator, 8, 8);
    // The first half of the test keeps the subtraction in the second from wrapping.
    if (record_offset > file_size || file_size - record_offset < ZIP64_END_SIZE) return fail("the ZIP64 end record lies outside the archive");
    TOVREL_TRY(const std::string record, read_at(fd, record_offset, ZIP64_END_SIZE));
    if (record.compare(0, 4, ZIP64_END_SIGNATURE) != 0) return fail("the ZIP64 end record is damaged");
    // All three values are taken from here, even when just one of the short fields was full.
    return Directory{little_endian(record, 32, 8), little_endian(record, 40, 8), little_endian(record, 48, 8)};
  }
  return fail("no end of central directory record");
}

}  // namespace

Result<std::vector<std::string>> central_directory_names(const std::filesystem::path& archive) {
  TOVREL_TRY(const platform::RegularFile file, platform::open_regular_file(archive));
  const auto file_size = static_cast<std::uint64_t>(file.info.st_size);
  TOVREL_TRY(const Directory directory, find_directory(file.fd.get(), file_size));
  // Written as a subtraction because `offset + size` could overflow with 64-bit values. The size
  // limit also bounds the allocation in read_at.
  if (directory.offset > file_size || directory.size > file_size - directory.offset ||
      directory.size > MAX_DIRECTORY_BYTES) {
    return fail("the central directory lies outside the archive");
  }
  TOVREL_TRY(const std::string bytes, read_at(file.fd.get(), directory.offset, directory.size));
  std::vector<std::string> names;
  std::size_t at = 0;
  // Nothing is reserved by the stated count, so one that is too high fails at the first header
  // that is not there.
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    // `at` cannot pass the end, as each header's full length is checked before the step, so the
    // subtraction does not wrap.
    if (bytes.size() - at < HEADER_SIZE || bytes.compare(at, 4, HEADER_SIGNATURE) != 0) {
      return fail(fmt::format("central directory header {} is damaged", i));
    }
    const std::uint64_t name_length = little_endian(bytes, at + 28, 2);
    // Name, extra field and comment follow the fixed part: a 5-byte name with 4 extra bytes and no
    // comment makes 46 + 5 + 4 + 0 = 55.
    const std::uint64_t header_length =
        HEADER_SIZE + name_length + little_endian(bytes, at + 30, 2) + little_endian(bytes, at + 32, 2);
    if (bytes.size() - at < header_length) return fail(fmt::format("central directory header {} is damaged", i));
    // Cut by length, so a NUL inside the name is kept.
    names.push_back(bytes.substr(at + HEADER_SIZE, name_length));
    at += header_length;
  }
  return names;
}

}  // namespace tovrel
