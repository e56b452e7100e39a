// What the two external decoders (the RAW plug-in and FFmpeg) share: finding their executables in
// the plug-in folders, running one with its output captured and a hard time-out, the limit of four
// external decodes at once, and the numbers of their temporary files.
//
// One PluginHost serves the whole process; its owner constructs it and hands it to the decoders.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.h"
#include "core/base/result.h"
#include "core/platform/captured_run.h"
#include "core/pixels/decoded_image.h"
#include "core/platform/child_process.h"

namespace tovrel {

namespace fs = std::filesystem;

inline constexpr std::string_view FFMPEG_PLUGIN_ID = "ffmpeg";
inline constexpr std::string_view RAW_PLUGIN_ID = "raw_plugin";
inline constexpr std::string_view FFMPEG_EXECUTABLE = "ffmpeg";
inline constexpr std::string_view DCRAW_EMU_EXECUTABLE = "dcraw_emu";
// Beside the program, where a copy without the plug-in folder keeps its FFmpeg.
inline constexpr std::string_view FFMPEG_FALLBACK_DIR = "ffmpeg_bin";

inline constexpr std::uint32_t MAX_CONVERTS = 4;
// A remembered lookup serves while its age in whole seconds is at most this.
inline constexpr std::chrono::seconds LOCATION_MEMO_MAX_AGE{4};

// Neither plug-in writes its picture to standard output, and what it writes to standard error is
// read for one line: a plug-in writing more to either is broken, and is ended before it fills the
// disk. Of standard error only the start is read back: enough for FFmpeg's probe of a file with many
// streams.
inline constexpr std::uint64_t PLUGIN_OUTPUT_LIMIT_BYTES = std::uint64_t{1} << 20;
inline constexpr std::uint64_t PLUGIN_STDERR_KEPT_BYTES = std::uint64_t{64} << 10;
inline constexpr platform::CaptureLimits PLUGIN_CAPTURE_LIMITS{
    .stdout_bytes = PLUGIN_OUTPUT_LIMIT_BYTES,
    .stderr_bytes = PLUGIN_OUTPUT_LIMIT_BYTES,
    .stderr_kept = PLUGIN_STDERR_KEPT_BYTES,
};

struct ProcessOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::uint32_t exit_code = 0;
};

struct RawPlugin {
  fs::path executable;  // dcraw_emu
  fs::path folder;      // the plug-in folder that holds it
  friend bool operator==(const RawPlugin&, const RawPlugin&) = default;
};

// Decodes a HEIC, HEIF or AVIF file through libheif (decode_heif) in the limited child, ended after
// `timeout_seconds`: the upright picture in sRGB, or the error text. Its EXIF block the program reads
// from the file's boxes itself.
using HeifDecode = std::function<Result<DecodedImage>(const fs::path& file, std::uint64_t timeout_seconds)>;

// Where the host looks and what it asks the system; tests point these at folders of their own.
struct PluginHostSetup {
  using Clock = std::chrono::steady_clock;
  std::function<std::vector<fs::path>()> plugin_roots{};   // default: the program's plug-in roots
  std::function<std::optional<fs::path>()> program_dir{};  // default: the executable's folder
  std::function<Clock::time_point()> now{};                // default: the monotonic clock
  fs::path temp_root{};                                    // default: the system temporary folder
  std::optional<fs::path> extra_plugin_dir{};              // the "--components" folder the default roots include
  HeifDecode heif_decode{};                                // none: HEIF files go to FFmpeg alone
};

class PluginHost {
 public:
  using Clock = PluginHostSetup::Clock;

  // Members left empty in `setup` take the defaults named there.
  explicit PluginHost(PluginHostSetup setup = {});
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Numbers every temporary file of the external decoders; with the process id it keeps the
  // names of concurrent runs and of concurrent program instances apart.
  std::uint64_t next_temp_number() { return TEMP_SEQ.fetch_add(1); }

  // Runs the program with its standard output and standard error captured in two files of a
  // private folder, and kills it with everything it started once `timeout_seconds` have passed, it
  // has written more than PLUGIN_CAPTURE_LIMITS allow, or the calling thread's work is called off
  // (CallOffScope). The exit code is the caller's to judge.
  // `name` is the program's name in the error texts.
  Result<ProcessOutput> run_with_timeout(const platform::ChildCommand& command, std::uint64_t timeout_seconds,
                                         std::string_view name);

  // Blocks until fewer than MAX_CONVERTS external decodes run, then counts one more. Prefer
  // ConvertSlot, which gives the slot back on every path.
  void acquire_convert_slot();
  void release_convert_slot();

  // The ffmpeg executable: in the "ffmpeg" plug-in folder, else in "ffmpeg_bin" beside the program.
  std::optional<fs::path> find_ffmpeg();
  // dcraw_emu in the "raw_plugin" plug-in folder, with that folder.
  std::optional<RawPlugin> find_dcraw_emu();
  // Both lookups search the disk again on their next call (after the plug-ins changed).
  void forget_plugin_locations();

  // Removes what runs of instances that have ended left behind: capture files, and the decoders'
  // temporary files in `cache_root`. For the start-up, off the main thread.
  void remove_stale_files(const fs::path& cache_root);

  // Whether libheif can take the HEIF files FFmpeg cannot show as they are, and that decode (the
  // caller holds a convert slot).
  bool decodes_heif() const { return static_cast<bool>(setup_.heif_decode); }
  Result<DecodedImage> decode_heif(const fs::path& file, std::uint64_t timeout_seconds) const {
    return setup_.heif_decode(file, timeout_seconds);
  }

 private:
  template <typename T>
  struct Lookup {
    Clock::time_point at;
    T found;
  };
  template <typename T>
  using LocationMemo = Guarded<std::optional<Lookup<T>>>;

  template <typename T>
  std::optional<T> remembered(LocationMemo<T>& memo);
  std::optional<fs::path> search_ffmpeg() const;
  Result<fs::path> capture_dir();

  PluginHostSetup setup_;

  std::atomic<std::uint64_t> TEMP_SEQ{0};

  struct ConvertSlots {
    std::mutex lock;
    std::condition_variable freed;
    std::uint32_t running = 0;
  };
  ConvertSlots CONVERT_SLOTS;

  LocationMemo<std::optional<fs::path>> FFMPEG_LOCATION;
  LocationMemo<std::optional<RawPlugin>> RAW_PLUGIN_LOCATION;

  std::mutex capture_dir_lock_;
  std::optional<fs::path> capture_dir_;  // once vetted; checked again on every run
};

// Holds one convert slot for as long as it lives.
class ConvertSlot {
 public:
  explicit ConvertSlot(PluginHost& host) : host_(host) { host_.acquire_convert_slot(); }
  ~ConvertSlot() { host_.release_convert_slot(); }
  ConvertSlot(const ConvertSlot&) = delete;
  ConvertSlot& operator=(const ConvertSlot&) = delete;

 private:
  PluginHost& host_;
};

}  // namespace tovrel
