// The page's open dialog ("plugin:dialog|open"): the system's file or folder picker.
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "shell/invocation.h"

namespace tovrel::shell {

inline constexpr const char* DIALOG_OPEN_COMMAND = "plugin:dialog|open";

// Shows the picker without blocking the event loop and answers when the user is done: the chosen
// path, a list of paths when `multiple` is set, or null when the dialog was cancelled.
// Options: directory (bool), multiple (bool), title (string), defaultPath (string),
// filters ([{name, extensions: [...]}]), given directly or inside "options".
void open_dialog(GtkWindow* parent, const nlohmann::json& args, Responder responder);

}  // namespace tovrel::shell
