// set_settings and remember_folder: the page's writers of settings.json.
#pragma once

#include <vector>

#include "app/commands/dispatcher.h"

namespace tovrel {

template <>
struct ArgConverter<TovrelSettings> {
  static Result<TovrelSettings> convert(const json& value);
};

Result<Reply> set_settings(const Args& args, CommandContext& context);
Result<Reply> remember_folder(const Args& args, CommandContext& context);

std::vector<Command> settings_commands();

}  // namespace tovrel
