/*
 * Renders a camera RAW file by running an external program and reading its TIFF back.
 * decode_raw_with_plugin asks the decode memo first; a miss goes to run_plugin, for full size
 * under a per-file lock and after a second look at the memo. run_plugin takes a convert slot, runs
 * the program, calibrates the brightness and shares the picture. The file lock comes before the
 * slot, so callers waiting for the same file hold no slot.
 */
#include "core/plugins/raw_decoder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include "core/base/text.h"
#include "core/cache/cache_keys.h"
#include "core/cache/cache_records.h"
#include "core/cache/cache_state.h"
#include "core/decoders/decoders.h"
#include "core/image/baseline_exposure.h"
#include "core/image/image_state.h"
#include "core/image/plugin_message.h"
#include "core/pixels/image_formats.h"
#include "core/platform/file_io.h"
#include "core/plugins/plugin_output.h"
#include "core/plugins/raw_brightness.h"
#include "core/plugins/temp_files.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

constexpr double MAX_EXPOSURE_STOPS = 6;

// The cast matters where char is signed: a byte such as 0xE4 would be negative there and pass as
// ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The plug-in reads paths through the C library's narrow calls, so a path it might not take as
// given is copied under a plain name first.
Result<std::string> input_argument(const fs::path& file, const fs::path& root, const std::string& tag,
                                   TempFileGuard& temp_files) {
  const std::string given = plugin_path_argument(file);
  // The absolute path is tested, so a plain name in a folder with non-ASCII characters is copied
  // too. The original bytes are checked as well, because a path with replaced characters would
  // name another file.
  if (is_valid_utf8(file.native()) && is_ascii(given)) return given;
  const std::string extension = lower_extension(file).value_or("raw");
  const fs::path copy = root / fmt::format("raw_in_{}.{}", tag, extension.empty() ? "raw" : extension);
  // Handed over before the copy starts, so a copy that breaks off half-way is covered too.
  temp_files.add(copy);
  std::error_code error;
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
  if (error) return fail("复制 RAW 到临时目录失败: " + platform::system_error_text(error));
  return copy.native();
}

// Steps 5 on run inside one convert slot; the guard goes first on every way out, then the slot.
std::optional<double> baseline_exposure_of(Picture& picture) {
  const Result<ByteSource*> source = picture.source();
  if (!source) return std::nullopt;
  return read_baseline_exposure(**source);
}

DecodeResult run_plugin(const PluginContext& context, Picture& picture, HalfSize half_size, const DecodeStamp& stamp) {
  const fs::path& file = picture.path();
  PluginHost& host = context.plugins.host;
  const ConvertSlot slot(host);
  const std::optional<RawPlugin> plugin = host.find_dcraw_emu();
  if (!plugin) return fail(std::string(RAW_PLUGIN_MISSING_TEXT));
  const fs::path root = plugin_path_argument(context.cache.root.path());
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return fail("创建临时目录失败: " + platform::system_error_text(error));

  // Process id and number give names such as raw_out_812_5.tiff. The prefixes must match
  // DECODER_TEMP_PREFIXES, by which remove_stale_files finds leftovers.
  const std::string tag = fmt::format("{}_{}", ::getpid(), host.next_temp_number());
  TempFileGuard temp_files;
  const fs::path output = root / fmt::format("raw_out_{}.tiff", tag);
  temp_files.add(output);
  TOVREL_TRY(const std::string input, input_argument(file, root, tag, temp_files));

  const platform::ChildCommand command{
      plugin->executable,
      raw_plugin_arguments(output.native(), half_size, brightness_argument(baseline_exposure_of(picture)), input),
      root};
  // The plug-in reads the file itself; the calibration reads the ends again from the open file.
  picture.release_bytes();
  // The time-out starts with this call, so waiting for a convert slot does not use it up.
  TOVREL_TRY(const ProcessOutput run, host.run_with_timeout(command, RAW_DECODE_TIMEOUT_SECONDS, RAW_PLUGIN_NAME));
  // Exit code 0 with no output fails here only if the plug-in also complained; without a message
  // the read below decides.
  if (run.exit_code != 0 || (wrote_nothing(output) && !run.stderr_bytes.empty())) {
    return fail("RAW 解码失败: " + first_error_line(run.stderr_bytes));
  }
  Result<DecodedImage> rendering = read_plugin_output(TIFF_DECODER, output);
  if (!rendering) return fail("RAW 解码结果解析失败: " + rendering.error());
  calibrate_raw_brightness(context, picture, *rendering);
  SharedImage shared = share(std::move(*rendering));
  // A half-size picture stays out of both: its width and height are not those of the full
  // rendering, and the memo would answer full-size requests with it.
  if (half_size == HalfSize::No) {
    write_dims_cache(context.cache, picture, shared->width(), shared->height());
    remember_last_decode(context.image, {stamp.memo_path, stamp.modified, stamp.size,
                                         context.image.BRIGHT_NATIVE.load(), shared});
  }
  return shared;
}

}  // namespace

// 1.5 stops give "2.8284"; 10 stops are clamped to 6 and give "64.0000". Zero would mean a
// multiplier of 1, so the option is left out.
std::optional<std::string> brightness_argument(std::optional<double> baseline_exposure) {
  if (!baseline_exposure || !std::isfinite(*baseline_exposure) || *baseline_exposure == 0) return std::nullopt;
  const double stops = std::clamp(*baseline_exposure, -MAX_EXPOSURE_STOPS, MAX_EXPOSURE_STOPS);
  return fmt::format("{:.4f}", std::exp2(stops));
}

std::vector<std::string> raw_plugin_arguments(const std::string& output, HalfSize half_size,
                                              const std::optional<std::string>& brightness, const std::string& input) {
  // The output path must directly follow "-Z", so optional arguments are added only after this
  // list.
  std::vector<std::string> arguments = {"-q", "3", "-w", "-W", "-o", "1", "-T", "-Z", output};
  if (half_size == HalfSize::Yes) arguments.emplace_back("-h");
  if (brightness) {
    arguments.emplace_back("-b");
    arguments.push_back(*brightness);
  }
  arguments.push_back(input);
  return arguments;
}

DecodeResult decode_raw_with_plugin(const PluginContext& context, Picture& picture, HalfSize half_size) {
  TOVREL_TRY(const DecodeStamp stamp, read_decode_stamp(picture));
  if (SharedImage kept = lookup_last_decode(context.image, stamp.memo_path, stamp.modified, stamp.size)) return kept;
  if (half_size == HalfSize::Yes) return run_plugin(context, picture, half_size, stamp);

  // Without a file key the stamp's path names the lock; being canonical where that could be
  // resolved, it is the same for links to one file.
  const std::string lock_name = picture.file_key().value_or(stamp.memo_path.native());
  const KeyedLockMap::Lock lock = context.plugins.RAW_DECODE_LOCKS.lock_for(lock_name);
  const std::scoped_lock held(*lock);
  // The caller this one waited for has usually just rendered the same file.
  if (SharedImage kept = lookup_last_decode(context.image, stamp.memo_path, stamp.modified, stamp.size)) return kept;
  return run_plugin(context, picture, half_size, stamp);
}

}  // namespace tovrel
