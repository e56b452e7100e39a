/*
 * Changes the settings held in memory, either the whole record or just its last folder, and then
 * saves the full record within the same with call.
 */
#include "app/commands/settings_commands.h"

namespace tovrel {

Result<TovrelSettings> ArgConverter<TovrelSettings>::convert(const json& value) {
  return settings_from_json(ordered_json(value));
}

Result<Reply> set_settings(const Args& args, CommandContext& context) {
  TOVREL_TRY(TovrelSettings incoming, args.required<TovrelSettings>("settings"));
  // The whole record is replaced, and stays in effect for this run even when the save fails.
  return context.app.settings->with([&](TovrelSettings& stored) -> Result<Reply> {
    stored = std::move(incoming);
    // Reads stored because incoming has just been moved from. Setting the flag before the save
    // keeps the pipeline in step with the record in memory even if TOVREL_CHECK returns early.
    context.app.pipeline->image.BRIGHT_NATIVE.store(wants_native_brightness(stored));
    TOVREL_CHECK(save_settings(context.app.data_root, stored));
    return Reply{json(nullptr)};
  });
}

Result<Reply> remember_folder(const Args& args, CommandContext& context) {
  TOVREL_TRY(std::string dir, args.required_path("dir"));
  return context.app.settings->with([&](TovrelSettings& stored) -> Result<Reply> {
    // If the save fails, the new folder stays in memory and goes out with the next successful
    // save.
    stored.last_dir = std::move(dir);
    TOVREL_CHECK(save_settings(context.app.data_root, stored));
    return Reply{json(nullptr)};
  });
}

std::vector<Command> settings_commands() {
  return {
      {"set_settings", Runs::InTask, set_settings},
      {"remember_folder", Runs::InTask, remember_folder},
  };
}

}  // namespace tovrel
