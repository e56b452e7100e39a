// Photoshop and Lightroom: where their executables are (a path the user chose, the registry, the
// Adobe folders under the program-files folders), and handing them a picture.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/result.h"
#include "core/platform/winreg.h"

namespace tovrel {

enum class ExternalApp { Photoshop, Lightroom };

struct ExternalAppSpec {
  std::string_view id;          // "photoshop": the argument and JSON value
  std::string_view label;       // "Photoshop"
  std::string_view executable;  // the program's file name here ("Photoshop")
  std::string_view app_paths_name;  // its name under the registry's App Paths ("Photoshop.exe")
  std::vector<std::string_view> folder_prefixes;  // folder names under Adobe that may hold it
};
const ExternalAppSpec& external_app_spec(ExternalApp app);

// Exactly "photoshop" or "lightroom"; any other text, other letter cases included, is none.
std::optional<ExternalApp> parse_external_app(std::string_view text);

// Blanks at both ends and the double quotes around a path from the registry go.
std::string clean_exe_path(std::string_view text);

struct Detection {
  std::string path;    // as text for display
  std::string source;  // "config", "registry" or "dir"
};

// What the search may look at besides the file system.
struct EditorSearch {
  const winreg::Registry& registry;
  winreg::EnvLookup env;  // "ProgramFiles" and its two siblings
};

// The first source that yields an existing file wins; nothing is cached.
std::optional<Detection> find_external_app(ExternalApp app, const std::optional<std::string>& configured,
                                           const EditorSearch& search);

// {id, label, configured, path, source} for the settings dialog.
json external_app_json(ExternalApp app, const std::optional<std::string>& configured, const EditorSearch& search);

// Starts the found editor with the picture as its one argument; the error is the text the page shows.
Status open_in_external(ExternalApp app, const std::optional<std::string>& configured, const std::string& picture,
                        const EditorSearch& search);

}  // namespace tovrel
