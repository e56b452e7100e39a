// The catalogue of the decoder plug-ins the settings dialog shows: which exist, whether each is
// found and under which root, its plugin.json texts, and where the user should put it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/result.h"
#include "core/platform/program_paths.h"
#include "core/plugins/plugin_host.h"

namespace tovrel {

struct PluginMeta {
  std::string name, description, version, vendor, license, copyright, homepage, usage;
};

// <folder>/plugin.json's string members; none when the file is missing, unreadable or not valid JSON.
std::optional<PluginMeta> read_plugin_meta(const std::filesystem::path& folder);

// Where the program stands, as the catalogue sees it.
struct PluginPlaces {
  ProgramLocation where;
  std::optional<std::filesystem::path> exe;  // the running executable, when known
};
PluginPlaces current_plugin_places(const std::optional<std::filesystem::path>& extra_plugin_dir);

// Beside the executable in a portable copy, else in Glimra's folder of the per-user settings folder.
std::filesystem::path user_plugin_dir(const ProgramLocation& where);
std::filesystem::path user_plugin_dir_for(const ProgramLocation& where, std::string_view id);

// The label of the root whose plugin folder holds `path`; "other" when none does.
std::string plugin_root_label(const ProgramLocation& where, const std::filesystem::path& path);

// The two catalogue entries, ffmpeg first, as the page reads them. Looks at the disk every time
// (the RAW lookup through the host's memo).
std::vector<json> list_plugins(PluginHost& host, const ProgramLocation& where);

// {plugins, mode, installRoot, exe, roots, rootLabels}, after the host forgot where the plug-ins were.
json plugins_report(PluginHost& host, const PluginPlaces& places);

// The plug-in's folder (made when missing) opened in the file manager; the error is the page's text.
Status open_plugin_dir(PluginHost& host, const ProgramLocation& where, std::string_view id,
                       const std::filesystem::path& folder_opener);

}  // namespace tovrel
