/*
 * Locates the external decoder programs and limits how many conversions run at once. Each search
 * result is kept for a short time with the moment it was stored, so repeated lookups spare the
 * disk, and forget_plugin_locations clears both memos. Roots, program folder and clock come from
 * replaceable functions in the setup.
 */
#include "core/plugins/plugin_host.h"

#include <system_error>

#include "core/platform/known_folders.h"
#include "core/platform/program_paths.h"

namespace tovrel {
namespace {

bool is_existing_file(const fs::path& path) {
  // The error_code overload does not throw on a file system error; such a path counts as not
  // there.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> executable_in(const fs::path& folder, std::string_view name) {
  fs::path candidate = folder / fs::path(std::string(name));
  if (!is_existing_file(candidate)) return std::nullopt;
  return candidate;
}

PluginHostSetup with_defaults(PluginHostSetup setup) {
  // The extra folder is copied into the function, which outlives this parameter. The roots are
  // worked out anew at each search.
  if (!setup.plugin_roots) setup.plugin_roots = [extra = setup.extra_plugin_dir] { return plugin_roots(extra); };
  if (!setup.program_dir) setup.program_dir = [] { return exe_dir(); };
  if (!setup.now) setup.now = [] { return PluginHost::Clock::now(); };
  if (setup.temp_root.empty()) setup.temp_root = platform::temp_dir();
  return setup;
}

}  // namespace

PluginHost::PluginHost(PluginHostSetup setup) : setup_(with_defaults(std::move(setup))) {}

void PluginHost::acquire_convert_slot() {
  std::unique_lock lock(CONVERT_SLOTS.lock);
  // Waits without a time limit; the condition is checked again after each wake-up, so a spurious
  // one takes no slot.
  CONVERT_SLOTS.freed.wait(lock, [this] { return CONVERT_SLOTS.running < MAX_CONVERTS; });
  ++CONVERT_SLOTS.running;
}

void PluginHost::release_convert_slot() {
  {
    std::scoped_lock lock(CONVERT_SLOTS.lock);
    if (CONVERT_SLOTS.running > 0) --CONVERT_SLOTS.running;
  }
  // Notified after the lock is gone, so the woken thread can take it at once. One freed slot lets
  // one waiter go on.
  CONVERT_SLOTS.freed.notify_one();
}

// The lookup's result while it is younger than five seconds, counted in whole seconds.
template <typename T>
std::optional<T> PluginHost::remembered(LocationMemo<T>& memo) {
  const Clock::time_point now = setup_.now();
  return memo.with([&](std::optional<Lookup<T>>& lookup) -> std::optional<T> {
    // The cast drops fractions and an age equal to the limit still passes: with a limit of 5
    // seconds, 5.9 is kept and 6.0 is not.
    if (!lookup || std::chrono::duration_cast<std::chrono::seconds>(now - lookup->at) > LOCATION_MEMO_MAX_AGE) {
      return std::nullopt;
    }
    return lookup->found;
  });
}

std::optional<fs::path> PluginHost::search_ffmpeg() const {
  if (auto dir = find_plugin_dir_in(setup_.plugin_roots(), FFMPEG_PLUGIN_ID)) {
    // A plug-in folder without the executable does not end the search; the fallback folder is
    // tried next.
    if (auto found = executable_in(*dir, FFMPEG_EXECUTABLE)) return found;
  }
  if (auto program = setup_.program_dir()) {
    return executable_in(*program / fs::path(std::string(FFMPEG_FALLBACK_DIR)), FFMPEG_EXECUTABLE);
  }
  return std::nullopt;
}

// The memo's lock is not held while the disk is searched: two callers may search at once, and the
// later store wins.
std::optional<fs::path> PluginHost::find_ffmpeg() {
  // The value is itself an optional: an outer none means nothing fresh is remembered, an inner
  // none that the last search found nothing. So a missing FFmpeg is remembered too.
  if (auto kept = remembered(FFMPEG_LOCATION)) return *kept;
  std::optional<fs::path> found = search_ffmpeg();
  FFMPEG_LOCATION.with([&](auto& lookup) { lookup = Lookup<std::optional<fs::path>>{setup_.now(), found}; });
  return found;
}

std::optional<RawPlugin> PluginHost::find_dcraw_emu() {
  if (auto kept = remembered(RAW_PLUGIN_LOCATION)) return *kept;
  // A missing plug-in folder is not remembered: the plug-in installed next is found at once.
  const std::optional<fs::path> folder = find_plugin_dir_in(setup_.plugin_roots(), RAW_PLUGIN_ID);
  if (!folder) return std::nullopt;
  std::optional<RawPlugin> found;
  // A folder without the executable leaves none here, and that answer is remembered, unlike a
  // missing folder.
  if (auto executable = executable_in(*folder, DCRAW_EMU_EXECUTABLE)) found = RawPlugin{*executable, *folder};
  RAW_PLUGIN_LOCATION.with([&](auto& lookup) { lookup = Lookup<std::optional<RawPlugin>>{setup_.now(), found}; });
  return found;
}

void PluginHost::forget_plugin_locations() {
  FFMPEG_LOCATION.with([](auto& lookup) { lookup.reset(); });
  RAW_PLUGIN_LOCATION.with([](auto& lookup) { lookup.reset(); });
}

}  // namespace tovrel
