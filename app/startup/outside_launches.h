// What reaches the running window from outside it: a later launch handed over through the
// single-instance socket, and files dropped on the window. Both end as "open-folder" for the page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "core/base/json_io.h"
#include "core/base/result.h"
#include "shell/shell.h"

namespace tovrel {

// The single-instance socket's folder: "tovrel" in $XDG_RUNTIME_DIR, else "tovrel-UID" in the
// temporary folder; ours alone (mode 0700, owned by us, not a link).
Result<std::filesystem::path> instance_dir();

using EmitEvent = std::function<void(const std::string& event, const json& payload)>;

// A later launch's argument list (its executable's path first) and working folder: the stored
// launch values it supplies replace ours, and with a folder the page opens it.
void on_second_instance(AppState& app, const std::vector<std::string>& args, const std::string& working_dir,
                        const EmitEvent& emit);

// {folder, files} for a drop, none when nothing dropped names an existing file or folder.
std::optional<json> drop_payload(const std::vector<std::string>& paths);

// The drag events of the window as the page hears them: "drag-over" and, after a drop, "open-folder".
void on_window_event(const shell::WindowEvent& event, const EmitEvent& emit);

}  // namespace tovrel
