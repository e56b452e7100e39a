/*
 * Gathers the program's folders into a ProgramLocation and derives from it whether this copy is
 * installed and which folders may hold plug-ins. The functions ending in _at decide on the
 * location handed to them; their counterparts collect the current one first. The order of the
 * roots matters, as find_plugin_dir_in returns the first match.
 */
#include "core/platform/program_paths.h"

#include "core/base/product_names.h"
#include "core/platform/known_folders.h"

namespace tovrel {
namespace {

bool is_existing_file(const fs::path& path) {
  // With an error_code, a path that cannot be examined counts as no file instead of throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A copy under /usr or /opt was put there by a package or an administrator: never portable.
bool is_system_location(const fs::path& dir) {
  // An absolute path has at least its root component, which the step past begin() below needs.
  if (!dir.is_absolute()) return false;
  auto part = std::next(dir.begin());  // the component after the root
  return part != dir.end() && (*part == "usr" || *part == "opt");
}

}  // namespace

std::optional<fs::path> exe_dir() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

fs::path roaming_app_data_dir() { return platform::config_home().value_or("."); }

std::optional<fs::path> local_app_data_dir() { return platform::data_home(); }

ProgramLocation current_program_location(const std::optional<fs::path>& extra_plugin_dir) {
  return {exe_dir(), local_app_data_dir(), roaming_app_data_dir(), extra_plugin_dir};
}

bool is_installed_at(const ProgramLocation& where) {
  if (!where.exe_dir) return false;
  // This file beside the executable is enough by itself, wherever the folder lies.
  if (is_existing_file(*where.exe_dir / "uninstall")) return true;
  if (is_system_location(*where.exe_dir)) return true;
  if (!where.local_app_data) return false;
  // Compared component by component, exactly as written.
  return *where.exe_dir == *where.local_app_data / SIBLING_NAME;
}

bool is_installed() { return is_installed_at(current_program_location(std::nullopt)); }

namespace {

// "DIR", "DIR/" and "DIR/." name one folder, though their paths differ in a last, empty element.
fs::path folder_name(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // "DIR/." normalises to "DIR/", whose file name is empty, so its parent is "DIR". The root has
  // no file name either and is left as it is.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

bool same_folder_name(const fs::path& a, const fs::path& b) { return folder_name(a) == folder_name(b); }

}  // namespace

std::vector<LabeledRoot> plugin_roots_at(const ProgramLocation& where) {
  std::vector<LabeledRoot> roots;
  if (where.exe_dir) roots.push_back({"exe", *where.exe_dir});
  if (where.extra_plugin_dir) {
    bool already_listed = false;
    // Without this check, an extra folder that is the executable's own, spelled with a trailing
    // "/", would be listed twice.
    for (const auto& root : roots) already_listed = already_listed || same_folder_name(root.path, *where.extra_plugin_dir);
    if (!already_listed) roots.push_back({"extra", *where.extra_plugin_dir});
  }
  // The per-user root is for installed copies only; another copy keeps to its own folder and the
  // extra one.
  if (is_installed_at(where)) roots.push_back({"user", where.roaming_app_data / SIBLING_NAME});
  return roots;
}

std::vector<LabeledRoot> plugin_roots_labeled(const std::optional<fs::path>& extra_plugin_dir) {
  return plugin_roots_at(current_program_location(extra_plugin_dir));
}

std::vector<fs::path> plugin_roots(const std::optional<fs::path>& extra_plugin_dir) {
  std::vector<fs::path> paths;
  // Keeps the order of the labelled list, and with it the precedence of the roots.
  for (auto& root : plugin_roots_labeled(extra_plugin_dir)) paths.push_back(std::move(root.path));
  return paths;
}

std::optional<fs::path> find_plugin_dir_in(const std::vector<fs::path>& roots, std::string_view id) {
  for (const auto& root : roots) {
    const fs::path candidate = root / "plugin" / fs::path(std::string(id));
    std::error_code error;
    // A root where the folder is missing or cannot be examined is passed over, and the next one is
    // tried.
    if (fs::is_directory(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tovrel
