/*
 * Takes the new executable out of an update zip and checks executables on disk.
 * inspect_update_package and extract_update_exe both open the archive, pair its entries with the
 * stored names and search all of them for the one product executable. Extraction then writes a
 * temporary file, checks it and renames it into place. The size and CRC-32 found by inspection are
 * what matches_packaged compares a file on disk with.
 */
#include "app/update/update_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/update/zip_directory.h"
#include "core/base/text.h"
#include "core/platform/file_io.h"

namespace tovrel {
namespace {

constexpr size_t COPY_BUFFER = 262'144;
// The literal is split because 'E' is a hexadecimal digit: in one piece the escape would swallow
// it.
constexpr std::string_view ELF_MAGIC = "\x7f" "ELF";

// zip_discard closes the archive without writing anything back. An entry opened from the archive
// must be closed before it, which holds here because entries live in narrower scopes than their
// Package.
struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDeleter>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileDeleter>;

// Folds A to Z alone, independent of the locale; other bytes must be identical.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The archive, and its entries' names as stored, which libzip would cut at a NUL.
struct Package {
  ZipArchive archive;
  std::vector<std::string> names;
};

// names[i] must describe libzip's entry i, because find_exe_entry uses one index for both. The
// names come from a separate reading of the central directory, so differing counts refuse the
// package.
Result<Package> open_package(const fs::path& package) {
  const Result<platform::RegularFile> file = platform::open_regular_file(package);
  if (!file) return fail(fmt::format("打开更新包失败: {}", file.error()));
  int code = 0;
  ZipArchive archive(zip_open(package.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) return fail(fmt::format("更新包不是有效的 zip: {}", zip_error_text(code)));
  Result<std::vector<std::string>> names = central_directory_names(package);
  if (!names) return fail(fmt::format("更新包不是有效的 zip: {}", names.error()));
  if (names->size() != static_cast<std::uint64_t>(zip_get_num_entries(archive.get(), 0))) {
    return fail("更新包不是有效的 zip: its central directory and libzip count different entries");
  }
  return Package{std::move(archive), std::move(*names)};
}

// Only stored and deflated entries without encryption are read, whatever the zip reader could do.
Result<ZipEntry> open_entry(zip_t* archive, zip_uint64_t index, zip_stat_t& stat) {
  // libzip marks in stat.valid which fields it filled in, so the encryption and compression fields
  // are tested together with their flags. An entry with no known compression method is refused.
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    return fail(fmt::format("读取更新包失败: {}", zip_strerror(archive)));
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return fail("读取更新包失败: the entry is encrypted");
  }
  if (!(stat.valid & ZIP_STAT_COMP_METHOD) || (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    return fail(fmt::format("读取更新包失败: compression method {} is not supported", stat.comp_method));
  }
  ZipEntry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(fmt::format("读取更新包失败: {}", zip_strerror(archive)));
  return entry;
}

// False for a path that leaves the package's own folder: a root, a drive, or ".." past the top.
bool is_contained_path(std::string_view name) {
  if (name.empty()) return true;
  // Both slashes separate folders here, whatever the system, and a colon in second place, as in
  // "C:x", counts as a drive.
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  // depth counts the folders entered so far. "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1,
  // 0 and then meets ".." at depth 0, so it is refused. Empty parts and "." leave it unchanged.
  int depth = 0;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    // When the last part ends at name.size(), this puts start one past it and ends the loop.
    start = end + 1;
  }
  return true;
}

std::string_view file_name_of(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

struct FoundExe {
  zip_uint64_t index;
  PackagedExe packaged;
};

Result<FoundExe> find_exe_entry(const Package& package) {
  std::optional<FoundExe> found;
  for (zip_uint64_t index = 0; index < package.names.size(); ++index) {
    zip_stat_t stat;
    // Every entry is opened, not just the wanted one, so a single entry with encryption or another
    // compression method refuses the whole package.
    TOVREL_TRY(const ZipEntry entry, open_entry(package.archive.get(), index, stat));
    const std::string_view name = package.names[index];
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    if (name.find('\0') != std::string_view::npos || !is_contained_path(name)) return fail("更新包包含非法路径");
    const std::string_view file_name = file_name_of(name);
    // The last part of the path decides, so the executable may lie in any folder of the package.
    // The search goes on after a match, because a second one must be noticed.
    if (is_product_exe_name(file_name)) {
      if (found) return fail("更新包内 exe 数量不是 1");
      found = FoundExe{index, {stat.size, stat.crc}};
    } else if (std::string lower = std::string(file_name); lower.size() >= 4 &&
               equals_ignoring_ascii_case(std::string_view(lower).substr(lower.size() - 4), ".exe")) {
      return fail(fmt::format("更新包内包含额外 exe：{}", lossy_utf8(file_name)));
    }
  }
  if (!found) return fail(fmt::format("更新包内没有 {}", PRODUCT_EXE_NAME));
  return *found;
}

// Copies at most `stated` bytes and one more, so a bomb is caught after that many.
Status copy_entry(zip_file_t* entry, int fd, std::uint64_t stated) {
  std::vector<char> buffer(COPY_BUFFER);
  std::uint64_t copied = 0;
  // The condition is <= so that one more read follows once all stated bytes are there. With
  // 300,000 stated, full reads bring 262,144 and then 37,856, and the next must return 0. If it
  // returns data, copied exceeds stated and the loop ends before that block is written; too little
  // data fails the comparison below.
  while (copied <= stated) {
    const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) return fail(fmt::format("解压新版本失败: {}", zip_file_strerror(entry)));
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    if (copied > stated) break;
    if (!platform::write_all(fd, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
      return fail(fmt::format("解压新版本失败: {}", platform::system_error_text(errno)));
    }
  }
  if (copied != stated) return fail("更新包内 exe 数据不完整");
  // The content has to reach the disk before the caller renames the file, or a crash could leave
  // the final name on incomplete data.
  if (::fsync(fd) != 0) return fail(fmt::format("写入新版本失败: {}", platform::system_error_text(errno)));
  return {};
}

Status write_exe(zip_t* archive, const FoundExe& found, const fs::path& temporary) {
  zip_stat_t stat;
  TOVREL_TRY(const ZipEntry entry, open_entry(archive, found.index, stat));
  std::error_code ignored;
  // O_EXCL below refuses an existing file, so a remnant of an interrupted extraction has to go
  // first.
  fs::remove(temporary, ignored);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!fd.valid()) return fail(fmt::format("创建新版本文件失败: {}", platform::system_error_text(errno)));
  TOVREL_CHECK(copy_entry(entry.get(), fd.get(), found.packaged.size));
  // The mode given to open is reduced by the umask, for example to 0700 under 077, so it is set
  // again here. The explicit close lets a late write error be reported.
  if (::fchmod(fd.get(), 0755) != 0 || fd.close() != 0) {
    return fail(fmt::format("写入新版本失败: {}", platform::system_error_text(errno)));
  }
  return {};
}

}  // namespace

bool is_product_exe_name(std::string_view file_name) {
  return is_valid_utf8(file_name) && equals_ignoring_ascii_case(file_name, PRODUCT_EXE_NAME);
}

// Opens the entries but decompresses none of them, so the result is what the zip states, not what
// its data was found to be.
Result<PackagedExe> inspect_update_package(const fs::path& package) {
  TOVREL_TRY(const Package opened, open_package(package));
  TOVREL_TRY(const FoundExe found, find_exe_entry(opened));
  return found.packaged;
}

// On failure an existing file at `exe` stays as it was, because it is touched by nothing but the
// final rename.
Status extract_update_exe(const fs::path& package, const fs::path& exe) {
  TOVREL_TRY(const Package opened, open_package(package));
  TOVREL_TRY(const FoundExe found, find_exe_entry(opened));
  const std::uint64_t size = found.packaged.size;
  // The limits, 1 MiB to 100 MiB inclusive, apply to the stated size before anything is written;
  // check_new_exe applies them again to the real file.
  if (size < NEW_EXE_MIN_SIZE || size > NEW_EXE_MAX_SIZE) return fail(fmt::format("更新包内 exe 大小异常：{} 字节", size));
  // A reader of `exe` sees the old file or the whole new one, never a half-written one.
  fs::path temporary = exe;
  // Appending to the full path keeps the temporary file in the same folder, and so on one file
  // system, which the rename needs to replace the target in one step.
  temporary += ".extracting";
  Status written = write_exe(opened.archive.get(), found, temporary);
  if (written) written = check_new_exe(temporary);
  std::error_code error;
  if (written) {
    fs::rename(temporary, exe, error);
    if (error) written = fail(fmt::format("写入新版本失败: {}", platform::system_error_text(error)));
  }
  // Reached with a failure from writing, checking or renaming, so none of them leaves the
  // temporary file behind. The outcome of the removal does not replace the first error.
  if (!written) fs::remove(temporary, error);
  return written;
}

// The size is tested first, so a file that gets as far as the header check is long enough for the
// four bytes read.
Status check_new_exe(const fs::path& exe) {
  const Result<platform::RegularFile> file = platform::open_regular_file(exe);
  if (!file) return fail(fmt::format("读取新版本文件失败: {}", file.error()));
  const auto size = static_cast<std::uint64_t>(file->info.st_size);
  if (size < NEW_EXE_MIN_SIZE || size > NEW_EXE_MAX_SIZE) return fail(fmt::format("新版本 exe 大小异常：{} 字节", size));
  char header[4];
  if (::pread(file->fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return fail(fmt::format("读取新版本文件失败: {}", platform::system_error_text(errno)));
  }
  if (std::string_view(header, sizeof header) != ELF_MAGIC) return fail("新版本不是 ELF 可执行文件");
  return {};
}

// Any failure to open or read counts as no match. The size comparison comes first because it
// spares reading the whole file.
bool matches_packaged(const fs::path& exe, const PackagedExe& packaged) {
  const Result<platform::RegularFile> file = platform::open_regular_file(exe);
  if (!file || static_cast<std::uint64_t>(file->info.st_size) != packaged.size) return false;
  std::vector<unsigned char> buffer(COPY_BUFFER);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (true) {
    const ssize_t got = ::read(file->fd.get(), buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
  }
  // zlib's uLong may be wider than 32 bits, so the sum is narrowed to the width of the stored
  // value.
  return static_cast<std::uint32_t>(crc) == packaged.crc32;
}

}  // namespace tovrel
