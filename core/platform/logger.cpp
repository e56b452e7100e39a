/*
 * Appends lines to a log file and brings internal faults to one common end. write_log finds the
 * folder, rotates a file that has outgrown its limit and opens it afresh for the line. panic and
 * the terminate handler both fill a PanicInfo, run the current handler and abort; once the hook is
 * installed, that handler writes to the log first. The folder, the rotation and the handler each
 * have their own mutex, and no two are held together here.
 */
#include "core/platform/logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>

#include "core/base/local_time.h"
#include "core/base/product_names.h"
#include "core/base/unique_fd.h"
#include "core/platform/known_folders.h"
#include "core/platform/program_paths.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

std::mutex log_dir_lock;
std::optional<fs::path> log_dir_value;
std::mutex rotation_lock;

using PanicHandler = std::function<void(const PanicInfo&)>;
std::mutex panic_lock;
PanicHandler panic_handler;

// What runs when no hook is installed: the fault is told on the standard error stream.
void default_panic_handler(const PanicInfo& info) { std::fprintf(stderr, "%s\n", panic_message(info).c_str()); }

// A folder given to set_log_dir wins. Until then the folder is worked out anew on each call, and
// an empty result makes write_log drop the line.
std::optional<fs::path> current_log_dir() {
  {
    std::scoped_lock lock(log_dir_lock);
    if (log_dir_value) return log_dir_value;
  }
  if (is_installed()) {
    const auto roaming = platform::config_home();
    if (!roaming) return std::nullopt;
    return *roaming / SIBLING_NAME / "logs";
  }
  const auto dir = exe_dir();
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

// A file that does not exist yet counts as 0 bytes, so the first line of a new log causes no
// rotation.
std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

void rotate_if_oversized(const fs::path& file) {
  // Checked without the lock first, so the usual line does not wait for other threads. A file of
  // exactly 1048576 bytes stays; one byte more rotates it.
  if (size_or_zero(file) <= LOG_ROTATE_BYTES) return;
  std::scoped_lock lock(rotation_lock);
  // Another thread may have rotated it while we waited: look again under the lock.
  if (size_or_zero(file) <= LOG_ROTATE_BYTES) return;
  std::error_code ignored;
  // rename replaces an earlier ".1" file, so one predecessor is kept. If it fails, lines go on
  // being added to the same file.
  fs::rename(file, fs::path(file).concat(".1"), ignored);
}

[[noreturn]] void on_terminate() {
  // An uncaught exception carries no source position, hence the placeholder and zeros. The message
  // stays empty when the exception is not a std::exception or there is none.
  PanicInfo info{"<unknown>", 0, 0, std::nullopt};
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (...) {
    }
  }
  // The handler is copied under the lock and run outside it, so a handler that itself comes to
  // need panic_lock does not block on it.
  PanicHandler handler;
  {
    std::scoped_lock lock(panic_lock);
    handler = panic_handler ? panic_handler : default_panic_handler;
  }
  handler(info);
  std::abort();
}

}  // namespace

void set_log_dir(const fs::path& dir) {
  std::scoped_lock lock(log_dir_lock);
  if (!log_dir_value) log_dir_value = dir;
}

std::string format_log_line(std::string_view local_time, std::string_view level, std::string_view target,
                            std::string_view message) {
  return fmt::format("[{}] [{}] [{}] {}\n", local_time, level, target, message);
}

void write_log(std::string_view level, std::string_view target, std::string_view message) {
  const auto dir = current_log_dir();
  if (!dir) return;
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) return;
  const fs::path file = *dir / "app.log";
  rotate_if_oversized(file);
  const std::string line =
      format_log_line(format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S"), level, target, message);
  // Opened for each line, so after a rotation the next line creates a new app.log instead of
  // following the renamed file.
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  // One write call per line, so lines of different threads stay whole in append mode.
  [[maybe_unused]] const ssize_t ignored = ::write(fd.get(), line.data(), line.size());
}

std::string panic_message(const PanicInfo& info) {
  std::string text = fmt::format("panicked at {}:{}:{}", info.file, info.line, info.column);
  if (info.message) text += ":\n" + *info.message;
  return text;
}

// Each call wraps the handler in place at that time, so a second call would log every fault twice.
void install_panic_hook() {
  std::scoped_lock lock(panic_lock);
  PanicHandler previous = panic_handler ? panic_handler : default_panic_handler;
  panic_handler = [previous = std::move(previous)](const PanicInfo& info) {
    // Logged before the previous handler runs, so the line is written even if that handler never
    // returns.
    write_log("ERROR", "panic", panic_message(info));
    previous(info);
  };
  std::set_terminate(on_terminate);
}

void panic(std::string_view message, std::source_location where) {
  PanicInfo info{where.file_name(), static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()),
                 std::string(message)};
  PanicHandler handler;
  {
    std::scoped_lock lock(panic_lock);
    handler = panic_handler ? panic_handler : default_panic_handler;
  }
  handler(info);
  // Ends the process even when the handler returns, which [[noreturn]] relies on.
  std::abort();
}

}  // namespace tovrel
