/*
 * Downloads the update package, verifies it and unpacks the new executable, reporting progress
 * through the shared UpdateState and emitted events. download_update claims the state, runs
 * download_update_body outside that claim and then records the outcome. The body reuses a package
 * already on disk if its digest matches, and otherwise streams a new one into a part file that
 * takes the final name only after its size and SHA-256 agree with the manifest. The executable is
 * then checked against the package, or extracted again. Cancelling works through a flag that the
 * transfer polls.
 */
#include "app/update/update_download.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/update/update_package.h"
#include "core/base/text.h"
#include "core/platform/file_io.h"

namespace tovrel {
namespace {

constexpr size_t READ_SIZE = 65'536;
constexpr size_t PART_WRITE_BUFFER = 262'144;
constexpr size_t HASH_BLOCK = 1'048'576;
// Least time between two progress events while a transfer is still short of its total.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(120);

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Only the stated digest is trimmed and folded to lower case, so the computed one must already be
// lower case, as sha256_file_hex returns it: "ab12" matches " AB12 ". An empty stated digest fails
// on length.
bool same_digest(std::string_view computed, std::string_view stated) {
  stated = trim_unicode_space(stated);
  if (computed.size() != stated.size()) return false;
  for (size_t i = 0; i < computed.size(); ++i) {
    const char c = stated[i] >= 'A' && stated[i] <= 'F' ? static_cast<char>(stated[i] - 'A' + 'a') : stated[i];
    if (computed[i] != c) return false;
  }
  return true;
}

std::string download_write_error(int error_number) {
  return fmt::format("写入下载文件失败: {}", platform::system_error_text(error_number));
}

// Gives nothing for a missing file, a folder or a size that cannot be read, so callers treat these
// alike.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// The part file behind a buffer of its own, so the network's small pieces become large writes.
class PartWriter {
 public:
  static Result<PartWriter> create(const fs::path& path) {
    // Truncates what is there, and O_NOFOLLOW makes the open fail if the name is a symbolic link,
    // so no file elsewhere is overwritten.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(fmt::format("创建下载文件失败: {}", platform::system_error_text(errno)));
    return PartWriter(std::move(fd));
  }
  // Bytes may stay in memory after a successful return. A piece of 300,000 bytes passes the
  // 262,144 limit and is written out at once.
  Status write(std::string_view bytes) {
    buffer_.append(bytes);
    return buffer_.size() >= PART_WRITE_BUFFER ? flush() : Status{};
  }
  // Must be called after the last write, because destruction does not flush the buffer. The result
  // of close is checked since some file systems report a failed write only there.
  Status finish() {
    TOVREL_CHECK(flush());
    if (fd_.close() != 0) return fail(download_write_error(errno));
    return {};
  }

 private:
  explicit PartWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  Status flush() {
    if (!platform::write_all(fd_.get(), buffer_)) return fail(download_write_error(errno));
    buffer_.clear();
    return {};
  }
  UniqueFd fd_;
  std::string buffer_;
};

void record_progress(UpdateState& state, std::uint64_t received, std::uint64_t total) {
  (void)state.with_inner([&](UpdateInner& inner) {
    inner.received = received;
    inner.total = total;
  });
}

// Steps the transfer into `part`; the received byte count, or the error after which the part file goes.
Result<std::uint64_t> transfer(const UpdateManifest& manifest, UpdateState& state, const DownloadSetup& setup,
                               const fs::path& part) {
  TOVREL_TRY(const net::HttpsAddress address, net::split_https_url(manifest.url));
  // Stays empty until begin accepts the response, so a status other than 200 creates no part file.
  std::optional<PartWriter> writer;
  std::uint64_t received = 0;
  // The manifest's size serves as the total until the response states a length; 0 means unknown.
  std::uint64_t total = manifest.size;
  auto last_event = std::chrono::steady_clock::now();
  const net::HttpsReceiver receiver{
      .begin = [&](std::uint16_t status, std::optional<std::uint64_t> length) -> Status {
        if (status != 200) return fail(fmt::format("HTTP {}", status));
        // Refuses an oversized body before the file is created. The length may be absent or wrong,
        // so write checks the running count as well.
        if (length && *length > PACKAGE_SIZE_CAP) return fail(fmt::format("下载内容超过上限（{} 字节）", PACKAGE_SIZE_CAP));
        if (length) total = *length;
        TOVREL_TRY(PartWriter created, PartWriter::create(part));
        writer.emplace(std::move(created));
        return {};
      },
      .write = [&](std::string_view bytes) -> Result<net::Flow> {
        // Counted before writing, so the piece that crosses the cap never reaches the file.
        received += bytes.size();
        if (received > PACKAGE_SIZE_CAP) return fail(fmt::format("下载内容超过上限（{} 字节）", PACKAGE_SIZE_CAP));
        TOVREL_CHECK(writer->write(bytes));
        const auto now = std::chrono::steady_clock::now();
        // Reports at most every 120 ms, plus once the total is reached so that the end is shown
        // without delay. With an unknown total, time alone decides.
        if ((total != 0 && received >= total) || now - last_event >= PROGRESS_INTERVAL) {
          last_event = now;
          record_progress(state, received, total);
          emit_update_progress(setup.emit, "downloading", received, total, manifest.version);
        }
        return net::Flow::Continue;
      },
      .cancelled = [&] { return state.cancel.load(); },
      .cancel_text = "已取消",
  };
  TOVREL_CHECK(net::https_get_stream(address, setup.https, receiver));
  // Covers a request that succeeded without begin ever creating the file.
  if (!writer) return fail(download_write_error(EIO));
  TOVREL_CHECK(writer->finish());
  return received;
}

// The package fetched afresh and verified, then renamed to `package`; its size.
Result<std::uint64_t> fetch_package(const UpdateManifest& manifest, UpdateState& state, const DownloadSetup& setup,
                                    const fs::path& package) {
  // For update.zip this is update.zip.part in the same folder, which lets the final rename take
  // place within one file system.
  fs::path part = package;
  part += ".part";
  std::error_code ignored;
  fs::remove(part, ignored);
  emit_update_progress(setup.emit, "downloading", 0, manifest.size, manifest.version);
  const Result<std::uint64_t> received = transfer(manifest, state, setup, part);
  if (!received) {
    fs::remove(part, ignored);
    return fail(received.error());
  }
  // A manifest size of 0 means that none was stated, and the digest alone decides.
  if (manifest.size != 0 && manifest.size != *received) {
    fs::remove(part, ignored);
    return fail(fmt::format("更新包大小不符（期望 {}，实际 {}）", manifest.size, *received));
  }
  // Hashes the file as stored rather than the bytes as received, so damage on the way to disk is
  // caught too.
  TOVREL_TRY(const std::string digest, sha256_file_hex(part));
  if (!same_digest(digest, manifest.sha256)) {
    fs::remove(part, ignored);
    return fail("更新包校验失败（SHA-256 不一致），已丢弃");
  }
  std::error_code error;
  fs::rename(part, package, error);
  if (error) return fail(fmt::format("保存更新包失败: {}", platform::system_error_text(error)));
  return *received;
}

// The size is compared first because it costs far less than hashing the whole file.
bool is_verified_package(const UpdateManifest& manifest, const fs::path& package) {
  const auto size = regular_file_size(package);
  if (!size || (manifest.size != 0 && *size != manifest.size)) return false;
  const Result<std::string> digest = sha256_file_hex(package);
  return digest && same_digest(*digest, manifest.sha256);
}

// An executable left by an earlier run is kept only when it is exactly the one this package holds.
Status ensure_exe(const fs::path& package, const fs::path& exe) {
  // Matching the package is not enough: a kept executable must also pass check_new_exe, as a
  // freshly extracted one does. If either fails, it is deleted and extracted again.
  if (const auto packaged = inspect_update_package(package); packaged && matches_packaged(exe, *packaged)) {
    if (check_new_exe(exe)) return {};
  }
  std::error_code ignored;
  fs::remove(exe, ignored);
  if (Status extracted = extract_update_exe(package, exe); !extracted) {
    fs::remove(exe, ignored);
    return extracted;
  }
  return check_new_exe(exe);
}

}  // namespace

// Returns 64 lower-case hex digits. The file is read in blocks of 1 MiB, so memory use does not
// grow with its size; an empty file yields the digest of no bytes.
Result<std::string> sha256_file_hex(const fs::path& path) {
  const Result<platform::RegularFile> file = platform::open_regular_file(path);
  if (!file) return fail(fmt::format("打开文件失败: {}", file.error()));
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("读取文件失败: SHA-256 is not available");
  }
  std::vector<unsigned char> block(HASH_BLOCK);
  while (true) {
    const ssize_t got = ::read(file->fd.get(), block.data(), block.size());
    if (got < 0) return fail(fmt::format("读取文件失败: {}", platform::system_error_text(errno)));
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string hex;
  // The width of two keeps leading zeros: byte 10 becomes "0a", not "a".
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Leaves the downloading flag and the error to download_update, and touches only the progress
// counts in the state. Each version has its own folder, so packages of different versions do not
// overwrite each other.
Result<DownloadedUpdate> download_update_body(const UpdateManifest& manifest, UpdateState& state,
                                              const DownloadSetup& setup) {
  TOVREL_TRY(const fs::path update_folder, setup.update_folder());
  const fs::path version_folder = update_folder / safe_version_tag(manifest.version);
  std::error_code error;
  fs::create_directories(version_folder, error);
  if (error) return fail(fmt::format("创建更新目录失败: {}", platform::system_error_text(error)));
  const fs::path package = version_folder / "update.zip";
  std::uint64_t size = 0;
  // A package that still verifies skips the network, so a retry after a failed extraction need not
  // download again.
  if (is_verified_package(manifest, package)) {
    size = regular_file_size(package).value_or(0);
  } else {
    TOVREL_TRY(size, fetch_package(manifest, state, setup, package));
  }
  emit_update_progress(setup.emit, "verifying", size, size, manifest.version);
  const fs::path exe = version_folder / PRODUCT_EXE_NAME;
  TOVREL_CHECK(ensure_exe(package, exe));
  record_progress(state, size, size);
  emit_update_progress(setup.emit, "ready", size, size, manifest.version);
  return DownloadedUpdate{exe, size};
}

Status download_update(UpdateState& state, const DownloadSetup& setup) {
  // The test and the setting of downloading belong in one with_inner call; split in two, a second
  // caller could slip in between. A refusal returns before changing anything, so the running
  // download keeps its state.
  auto taken = state.with_inner([](UpdateInner& inner) -> Result<UpdateManifest> {
    if (inner.downloading) return fail("更新正在下载，请稍候");
    if (!inner.manifest) return fail("请先检查更新");
    inner.downloading = true;
    inner.ready_exe.reset();
    inner.received = 0;
    inner.total = inner.manifest->size;
    inner.error.reset();
    return *inner.manifest;
  });
  // Two layers of failure: the first is with_inner itself, the second is the refusal returned by
  // the lambda.
  if (!taken) return fail(taken.error());
  TOVREL_TRY(const UpdateManifest manifest, std::move(*taken));
  // Clears a cancel left from an earlier download, which would otherwise stop this one at its
  // first poll.
  state.cancel.store(false);
  // The result is held instead of being returned on error, because the block below must run either
  // way: without it downloading would stay true and each later call would be refused.
  const Result<DownloadedUpdate> done = download_update_body(manifest, state, setup);
  TOVREL_CHECK(state.with_inner([&](UpdateInner& inner) {
    inner.downloading = false;
    if (done) {
      inner.ready_exe = done->exe;
      inner.received = done->size;
      inner.total = done->size;
      inner.error.reset();
    } else {
      inner.ready_exe.reset();
      inner.error = done.error();
    }
  }));
  if (!done) return fail(done.error());
  return {};
}

}  // namespace tovrel
