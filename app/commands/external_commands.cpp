/*
 * Reaches the editors, the main program and the plug-in folders, and keeps the editors' configured
 * paths. Listing and opening work on a copy of the settings; only setting a path touches the
 * stored ones, under their lock. The registry, environment, plug-in location and folder opener
 * come from the application state's outside member, so a caller that fills it decides what these
 * commands see.
 */
#include "app/commands/external_commands.h"

#include <fmt/format.h>

#include "app/external/external_apps.h"
#include "app/external/main_program.h"
#include "app/external/plugin_catalogue.h"
#include "core/base/text.h"

namespace tovrel {
namespace {

// Every value other than Photoshop maps to the Lightroom path, so a new ExternalApp needs its own
// case here. The result refers into the settings passed in: assigning through it changes that
// object, which must outlive the reference.
std::optional<std::string>& configured_path(TovrelSettings& settings, ExternalApp app) {
  return app == ExternalApp::Photoshop ? settings.photoshop_path : settings.lightroom_path;
}

Result<ExternalApp> app_argument(const Args& args) {
  TOVREL_TRY(const std::string text, args.required<std::string>("app"));
  if (auto app = parse_external_app(text)) return *app;
  return fail(fmt::format("未知程序: {}", text));
}

EditorSearch editor_search(const AppState& app) { return {app.outside.registry, app.outside.env}; }

PluginPlaces plugin_places(const AppState& app) {
  PluginPlaces places = current_plugin_places(app.pipeline->image.extra_plugin_dir);
  // A location set in the application state replaces both members worked out above; outside.exe
  // counts only together with it.
  if (app.outside.location) places = {*app.outside.location, app.outside.exe};
  return places;
}

}  // namespace

Result<Reply> external_apps_cmd(const Args&, CommandContext& context) {
  TovrelSettings settings = context.app.settings->copy();
  const EditorSearch search = editor_search(context.app);
  return Reply{json{{"apps", json::array({external_app_json(ExternalApp::Photoshop, settings.photoshop_path, search),
                                          external_app_json(ExternalApp::Lightroom, settings.lightroom_path, search)})}}};
}

Result<Reply> open_in_external_cmd(const Args& args, CommandContext& context) {
  TOVREL_TRY(const ExternalApp app, app_argument(args));
  TOVREL_TRY(const std::string path, args.required_path("path"));
  TovrelSettings settings = context.app.settings->copy();
  TOVREL_CHECK(open_in_external(app, configured_path(settings, app), path, editor_search(context.app)));
  return Reply{json(nullptr)};
}

Result<Reply> set_external_path_cmd(const Args& args, CommandContext& context) {
  TOVREL_TRY(const ExternalApp app, app_argument(args));
  TOVREL_TRY(const std::string path, args.required_path_or_blank("path"));
  // The change and the save under one lock, so no other change of the settings comes between.
  return context.app.settings->with([&](TovrelSettings& stored) -> Result<Reply> {
    // The argument comes back untrimmed from required_path_or_blank, so it is trimmed again here:
    // " /a/b " is stored as "/a/b", and a text of spaces alone clears the setting. The view points
    // into path, and the optional makes a string of its own from it.
    const std::string_view trimmed = trim_unicode_space(path);
    configured_path(stored, app) = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    TOVREL_CHECK(save_settings(context.app.data_root, stored));
    return Reply{json(nullptr)};
  });
}

Result<Reply> open_in_main_cmd(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::string path, args.required_path("path"));
  // Only the kind of mode is checked here; its value goes on to open_in_main as it came.
  TOVREL_TRY(const std::string mode, args.required<std::string>("mode"));
  TOVREL_CHECK(open_in_main(path, mode, context.app.pipeline->image.extra_plugin_dir));
  return Reply{json(nullptr)};
}

Result<Reply> plugins_status_cmd(const Args&, CommandContext& context) {
  return Reply{plugins_report(context.app.pipeline->plugins.host, plugin_places(context.app))};
}

Result<Reply> open_plugin_dir_cmd(const Args& args, CommandContext& context) {
  // The page names a plug-in by id and sends no path; the place to look comes from plugin_places.
  TOVREL_TRY(const std::string id, args.required<std::string>("id"));
  TOVREL_CHECK(open_plugin_dir(context.app.pipeline->plugins.host, plugin_places(context.app).where, id,
                               context.app.outside.folder_opener));
  return Reply{json(nullptr)};
}

std::vector<Command> external_commands() {
  return {
      {"external_apps_cmd", Runs::OnBlockingPool, external_apps_cmd},
      {"open_in_external_cmd", Runs::OnBlockingPool, open_in_external_cmd},
      {"set_external_path_cmd", Runs::OnBlockingPool, set_external_path_cmd},
      {"open_in_main_cmd", Runs::OnBlockingPool, open_in_main_cmd},
      {"plugins_status_cmd", Runs::InTask, plugins_status_cmd},
      {"open_plugin_dir_cmd", Runs::OnBlockingPool, open_plugin_dir_cmd},
  };
}

}  // namespace tovrel
