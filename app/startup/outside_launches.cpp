/*
 * Turns later launches and window drops into page events, using the same path rules as the command
 * line. A later launch first updates the stored launch values and then, if it names a folder,
 * emits the event; a drop emits its event without touching the stored values.
 */
#include "app/startup/outside_launches.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "app/startup/launch_options.h"
#include "core/platform/known_folders.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

Result<fs::path> instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the temporary folder, where the user id
  // keeps users apart.
  const fs::path dir = runtime && fs::path(runtime).is_absolute()
                           ? fs::path(runtime) / "tovrel"
                           : platform::temp_dir() / fmt::format("tovrel-{}", ::getuid());
  TOVREL_CHECK(platform::ensure_private_dir(dir));
  return dir;
}

void on_second_instance(AppState& app, const std::vector<std::string>& args, const std::string& working_dir,
                        const EmitEvent& emit) {
  const std::vector<std::string> options_only(args.empty() ? args.begin() : std::next(args.begin()), args.end());
  // The plug-in roots stay as they were at start, so a "--components" value is not used.
  const LaunchOptions launch = parse_launch_args(options_only, fs::path(working_dir));
  // Only supplied values are replaced: a launch with just "--theme dark" changes the stored theme
  // and emits nothing.
  app.startup.with([&](StartupArgs& stored) {
    if (launch.folder) stored.folder = launch.folder;
    if (!launch.files.empty()) stored.files = launch.files;
    if (launch.theme) stored.theme = launch.theme;
    if (launch.accent) stored.accent = launch.accent;
  });
  if (!launch.folder) return;
  emit("open-folder", json{{"folder", *launch.folder},
                           {"files", launch.files},
                           {"theme", optional_text(launch.theme)},
                           {"accent", optional_text(launch.accent)}});
}

std::optional<json> drop_payload(const std::vector<std::string>& paths) {
  LaunchOptions dropped;
  // All paths share one result, so the first existing one fixes the folder: /a/1.jpg with /b/2.jpg
  // gives folder /a and both files.
  for (const std::string& path : paths) take_opened_path(dropped, path);
  if (!dropped.folder) return std::nullopt;
  return json{{"folder", *dropped.folder}, {"files", dropped.files}};
}

void on_window_event(const shell::WindowEvent& event, const EmitEvent& emit) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::DragEntered:
      emit("drag-over", true);
      break;
    case shell::WindowEvent::Kind::DragLeft:
      emit("drag-over", false);
      break;
    case shell::WindowEvent::Kind::Dropped:
      // Sent before the paths are examined, so the drag state ends even when the drop yields no
      // payload.
      emit("drag-over", false);
      if (auto payload = drop_payload(event.paths)) emit("open-folder", *payload);
      break;
  }
}

}  // namespace tovrel
