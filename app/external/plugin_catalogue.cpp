/*
 * Reports on the decoder plug-ins the program knows and opens their folders. A fixed table gives
 * each plug-in its id and default texts; a lookup finds its folder, and plugin.json in that folder
 * may replace the name and description. The reports and the folder command share the same lookup
 * and the same choice of user folder, so the place shown for a missing plug-in is the one that
 * gets created. ProgramLocation decides both the roots searched and where the user's plug-ins
 * belong.
 */
#include "app/external/plugin_catalogue.h"

#include <fmt/format.h>

#include <system_error>

#include "app/external/main_program.h"
#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/known_folders.h"
#include "core/platform/child_process.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

struct CatalogueEntry {
  std::string_view id;
  std::string_view type;
  bool bundled;
  std::string_view name;
  std::string_view description;
};

// An id must be unique here and also be handled in found_folder, which sends every id but ffmpeg's
// to the RAW lookup.
const CatalogueEntry CATALOGUE[] = {
    {FFMPEG_PLUGIN_ID, "decoder", true, "HEIC / AVIF 解码插件", "iPhone 默认的 HEIC/HEIF 与网页常见的 AVIF 解码（含 AV1）"},
    {RAW_PLUGIN_ID, "raw", false, "RAW 解码插件", "索尼 ARW / 佳能 CR2·CR3 / 尼康 NEF 等相机原始格式的查看与转换"},
};

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string text_member(const json& object, const char* key) {
  // A member that is absent or not a string gives empty text, so a version written as the number 2
  // is left out, not converted.
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The result refers either to text or to storage, so both must outlive its use; that is why
// plugin_status keeps a separate local for each call.
const std::string& or_default(const std::string& text, std::string_view fallback, std::string& storage) {
  if (!trim_unicode_space(text).empty()) return text;  // used as written, blanks and all
  storage = std::string(fallback);
  return storage;
}

// Only the plug-in folder under the roots counts for ffmpeg: its fallback beside the program decodes
// but is not something the user installed.
std::optional<fs::path> find_ffmpeg_folder(const ProgramLocation& where) {
  std::vector<fs::path> roots;
  for (const auto& root : plugin_roots_at(where)) roots.push_back(root.path);
  auto folder = find_plugin_dir_in(roots, FFMPEG_PLUGIN_ID);
  // A folder without the executable in it does not count as installed.
  if (!folder || !is_existing_file(*folder / FFMPEG_EXECUTABLE)) return std::nullopt;
  return folder;
}

std::optional<fs::path> found_folder(PluginHost& host, const ProgramLocation& where, std::string_view id) {
  if (id == FFMPEG_PLUGIN_ID) return find_ffmpeg_folder(where);
  if (auto raw = host.find_dcraw_emu()) return raw->folder;
  return std::nullopt;
}

json plugin_status(const CatalogueEntry& entry, const std::optional<fs::path>& folder, const ProgramLocation& where) {
  const fs::path user_dir = user_plugin_dir_for(where, entry.id);
  // With no plug-in found, the user folder's plugin.json is still tried, so its texts can show
  // while installed is false. With no readable file the catalogue's name and description serve and
  // the other texts stay empty.
  const PluginMeta meta = read_plugin_meta(folder.value_or(user_dir)).value_or(PluginMeta{});
  std::string name_storage, desc_storage;
  return json{
      {"id", entry.id},
      {"type", entry.type},
      {"bundled", entry.bundled},
      {"name", or_default(meta.name, entry.name, name_storage)},
      {"desc", or_default(meta.description, entry.description, desc_storage)},
      {"version", meta.version},
      {"license", meta.license},
      {"copyright", meta.copyright},
      {"usage", meta.usage},
      {"homepage", meta.homepage},
      {"installed", folder.has_value()},
      {"origin", folder ? plugin_root_label(where, *folder) : "none"},
      {"dir", folder ? json(path_text(*folder)) : json(nullptr)},
      {"userDir", path_text(user_dir)},
  };
}

// Compares whole components, not characters: /a/plugin/raw lies under /a/plugin, but /a/plugin2
// does not. A path equal to the base counts as under it. Only the written paths are compared;
// links are not resolved.
bool lies_under(const fs::path& path, const fs::path& base) {
  auto part = path.begin();
  for (const auto& component : base) {
    if (part == path.end() || *part != component) return false;
    ++part;
  }
  return true;
}

}  // namespace

std::optional<PluginMeta> read_plugin_meta(const fs::path& folder) {
  const Result<std::string> text = platform::read_file(folder / "plugin.json");
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  // With exceptions off, bad JSON comes back as a discarded value, which the next line turns into
  // none.
  const json value = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  // Valid JSON that is not an object, such as [1], gives an empty PluginMeta, not none.
  if (!value.is_object()) return PluginMeta{};
  // The values are matched by position, so their order must follow the members of PluginMeta; all
  // are strings, and the compiler would not notice a swap.
  return PluginMeta{text_member(value, "name"),      text_member(value, "description"), text_member(value, "version"),
                    text_member(value, "vendor"),    text_member(value, "license"),     text_member(value, "copyright"),
                    text_member(value, "homepage"),  text_member(value, "usage")};
}

PluginPlaces current_plugin_places(const std::optional<fs::path>& extra_plugin_dir) {
  auto exe = platform::executable_path();
  return {current_program_location(extra_plugin_dir), exe ? std::optional<fs::path>(*exe) : std::nullopt};
}

fs::path user_plugin_dir(const ProgramLocation& where) {
  // The folder beside the program needs both a portable copy and a known program folder; if either
  // is lacking, the per-user folder is used.
  if (!is_installed_at(where) && where.exe_dir) return *where.exe_dir / "plugin";
  return where.roaming_app_data / MAIN_PROGRAM_NAME / "plugin";
}

fs::path user_plugin_dir_for(const ProgramLocation& where, std::string_view id) {
  return user_plugin_dir(where) / fs::path(std::string(id));
}

std::string plugin_root_label(const ProgramLocation& where, const fs::path& path) {
  // The roots are tried in their listed order, so where two would match, the first gives the
  // label.
  for (const auto& root : plugin_roots_at(where)) {
    if (lies_under(path, root.path / "plugin")) return root.label;
  }
  return "other";
}

std::vector<json> list_plugins(PluginHost& host, const ProgramLocation& where) {
  std::vector<json> plugins;
  for (const CatalogueEntry& entry : CATALOGUE) plugins.push_back(plugin_status(entry, found_folder(host, where, entry.id), where));
  return plugins;
}

json plugins_report(PluginHost& host, const PluginPlaces& places) {
  // Must come before list_plugins: the host remembers where it found the RAW decoder, and a
  // plug-in just added or removed would otherwise be reported as before.
  host.forget_plugin_locations();
  // Both arrays are filled in the same loop, so the label at an index belongs to the root at that
  // index.
  json roots = json::array(), labels = json::array();
  for (const auto& root : plugin_roots_at(places.where)) {
    roots.push_back(path_text(root.path));
    labels.push_back(root.label);
  }
  return json{
      {"plugins", list_plugins(host, places.where)},
      {"mode", is_installed_at(places.where) ? "installed" : "portable"},
      {"installRoot", path_text(user_plugin_dir(places.where))},
      {"exe", places.exe ? path_text(*places.exe) : std::string()},
      {"roots", std::move(roots)},
      {"rootLabels", std::move(labels)},
  };
}

Status open_plugin_dir(PluginHost& host, const ProgramLocation& where, std::string_view id,
                       const fs::path& folder_opener) {
  const CatalogueEntry* entry = nullptr;
  for (const CatalogueEntry& candidate : CATALOGUE) {
    if (candidate.id == id) entry = &candidate;
  }
  // The id has to match a catalogue entry before it becomes part of a path, so an unknown one
  // leaves no folder behind.
  if (!entry) return fail(fmt::format("未知插件: {}", id));
  const fs::path folder = found_folder(host, where, entry->id).value_or(user_plugin_dir_for(where, entry->id));
  std::error_code error;
  // A folder that already exists sets no error, so this serves a found plug-in and a missing one
  // alike.
  fs::create_directories(folder, error);
  if (error) return fail(fmt::format("创建插件目录失败: {}", platform::system_error_text(error)));
  if (auto started = platform::spawn({.program = folder_opener, .arguments = {folder.string()}}, platform::USER_PROGRAM);
      !started) {
    return fail(fmt::format("打开目录失败: {}", started.error()));
  }
  return {};
}

}  // namespace tovrel
