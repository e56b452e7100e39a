/*
 * Finds Photoshop or Lightroom on this machine and starts it with a picture. A search goes through
 * its sources in a fixed order (the configured path, App Paths in the registry, for Lightroom the
 * program tied to its catalogue files, then the Adobe folders), and each source gives a Detection
 * or nothing, which passes the search on. The settings report and the launch both use this one
 * search, so they follow the same rules. The registry and the environment come in through
 * EditorSearch, while files are checked directly on disk.
 */
#include "app/external/external_apps.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/base/text.h"
#include "core/base/unicode_case.h"
#include "core/platform/child_process.h"
#include "core/platform/logger.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view APP_PATHS_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr std::string_view PROGRAM_FILES_VARIABLES[] = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"};

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  // The error_code form returns false for a path that cannot be examined, where the other form
  // would throw.
  return fs::is_regular_file(path, error);  // follows links; a folder does not count
}

std::optional<Detection> found(std::string path, std::string_view source) {
  return Detection{std::move(path), std::string(source)};
}

std::optional<Detection> from_configured(const std::optional<std::string>& configured) {
  if (!configured) return std::nullopt;
  // Only the outer blanks go here; quotes stay part of a configured path, unlike values from the
  // registry. A blank setting counts as not set.
  const std::string path(trim_unicode_space(*configured));
  if (path.empty() || !is_existing_file(path)) return std::nullopt;
  return found(path, "config");
}

std::optional<Detection> from_app_paths(const ExternalAppSpec& spec, const winreg::Registry& registry) {
  const std::string key = fmt::format("{}{}", APP_PATHS_KEY, spec.app_paths_name);
  // The user's own entry is tried before the machine-wide one. An entry whose file is gone does
  // not end the search: the next root still gets its turn.
  for (const std::string_view root : {"HKCU", "HKLM"}) {
    const auto value = winreg::read_reg_default(registry, root, key);
    if (!value) continue;
    std::string path = clean_exe_path(*value);
    if (is_existing_file(path)) return found(std::move(path), "registry");
  }
  return std::nullopt;
}

// The program of an "open" command: the quoted text at its start, else its first word.
std::optional<std::string> command_program(std::string_view command) {
  command = trim_unicode_space(command);
  if (command.starts_with('"')) {
    command.remove_prefix(1);
    // Without a closing quote find gives npos and substr takes all the rest. For "C:\A B\x.exe"
    // "%1" the result is C:\A B\x.exe, blank included.
    return std::string(command.substr(0, command.find('"')));
  }
  const std::string_view word = up_to_unicode_space(command);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

bool ends_in_exe(std::string_view path) {
  // Needed before the subtraction below: for a shorter path size() - 4 would wrap round to a huge
  // offset and substr would throw.
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return tail == ".exe";
}

// Lightroom's catalogue files name the program that opens them.
std::optional<Detection> from_catalogue_association(const winreg::Registry& registry) {
  // The same two lookups are made in each place: the default value of .lrcat gives a program id,
  // and that id's open command gives the program. HKCR has the classes at its top, so its prefix
  // is empty; the other two keep them under SOFTWARE\Classes. A gap at any step moves on to the
  // next place.
  const std::pair<std::string_view, std::string_view> places[] = {
      {"HKCR", ""}, {"HKCU", "SOFTWARE\\Classes\\"}, {"HKLM", "SOFTWARE\\Classes\\"}};
  for (const auto& [root, prefix] : places) {
    const auto program_id = winreg::read_reg_default(registry, root, fmt::format("{}.lrcat", prefix));
    if (!program_id) continue;
    const auto command = winreg::read_reg_default(
        registry, root, fmt::format("{}{}\\shell\\open\\command", prefix, trim_unicode_space(*program_id)));
    if (!command) continue;
    const auto program = command_program(*command);
    if (!program) continue;
    std::string path = clean_exe_path(*program);
    // The association may name something other than a program file, so the ending is checked here
    // as well as the file's existence.
    if (ends_in_exe(path) && is_existing_file(path)) return found(std::move(path), "registry");
  }
  return std::nullopt;
}

bool name_matches(const fs::path& folder, const std::vector<std::string_view>& prefixes) {
  const std::optional<std::string> name = to_lower_full(folder.filename().string());
  if (!name) return false;  // a name that is not valid UTF-8 never matches
  // Both sides are lower-cased and only the start has to agree, so "adobe photoshop 2024" matches
  // the prefix "Adobe Photoshop" whatever year follows.
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
    return name->starts_with(to_lower_full(prefix).value_or(std::string(prefix)));
  });
}

std::vector<fs::path> matching_folders(const fs::path& base, const std::vector<std::string_view>& prefixes) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator entries(base, error);
  // A base folder that is missing or cannot be opened gives an empty list, which the caller treats
  // like one with no match.
  if (error) return folders;
  for (auto entry = entries; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) break;
    // Kept apart from the loop's own error, so that one entry whose kind cannot be read is passed
    // over without ending the listing.
    std::error_code kind_error;
    if (entry->is_directory(kind_error) && name_matches(entry->path(), prefixes)) folders.push_back(entry->path());
  }
  std::sort(folders.begin(), folders.end());  // component by component, each by its bytes
  return folders;
}

// The newest version wins: of the matching folders sorted ascending, the last that holds the program.
std::optional<Detection> from_program_folders(const ExternalAppSpec& spec, const winreg::EnvLookup& env) {
  for (const std::string_view variable : PROGRAM_FILES_VARIABLES) {
    // An empty lookup function is allowed and acts as if no variable were set.
    const std::optional<std::string> value = env ? env(variable) : std::nullopt;
    if (!value) continue;
    const std::vector<fs::path> folders = matching_folders(fs::path(*value) / "Adobe", spec.folder_prefixes);
    // Walks from the last name to the first: with folders ending in 2024 and 2025, 2025 is tried
    // first, and 2024 is used if 2025 lacks the program.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      const fs::path exe = *folder / spec.executable;
      if (is_existing_file(exe)) return found(path_text(exe), "dir");
    }
  }
  return std::nullopt;
}

}  // namespace

const ExternalAppSpec& external_app_spec(ExternalApp app) {
  // Static, so the references handed out stay valid after the call and the prefix lists are built
  // just once.
  static const ExternalAppSpec photoshop{"photoshop", "Photoshop", "Photoshop", "Photoshop.exe", {"Adobe Photoshop"}};
  static const ExternalAppSpec lightroom{
      "lightroom", "Lightroom", "Lightroom", "Lightroom.exe", {"Adobe Lightroom Classic", "Adobe Lightroom"}};
  return app == ExternalApp::Photoshop ? photoshop : lightroom;
}

std::optional<ExternalApp> parse_external_app(std::string_view text) {
  if (text == "photoshop") return ExternalApp::Photoshop;
  if (text == "lightroom") return ExternalApp::Lightroom;
  return std::nullopt;
}

std::string clean_exe_path(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  // The second trim takes blanks that stood inside the quotes: " C:\x.exe " in quotes comes out as
  // C:\x.exe.
  return std::string(trim_unicode_space(text));
}

std::optional<Detection> find_external_app(ExternalApp app, const std::optional<std::string>& configured,
                                           const EditorSearch& search) {
  const ExternalAppSpec& spec = external_app_spec(app);
  // A configured path that names no existing file is no error; the search simply goes on, and the
  // result's source then tells that another place supplied the path.
  if (auto hit = from_configured(configured)) return hit;
  if (auto hit = from_app_paths(spec, search.registry)) return hit;
  if (app == ExternalApp::Lightroom) {
    if (auto hit = from_catalogue_association(search.registry)) return hit;
  }
  return from_program_folders(spec, search.env);
}

json external_app_json(ExternalApp app, const std::optional<std::string>& configured, const EditorSearch& search) {
  const ExternalAppSpec& spec = external_app_spec(app);
  const std::optional<Detection> detection = find_external_app(app, configured, search);
  return json{
      {"id", spec.id},
      {"label", spec.label},
      {"configured", configured.value_or("")},
      {"path", detection ? json(detection->path) : json(nullptr)},
      {"source", detection ? json(detection->source) : json(nullptr)},
  };
}

Status open_in_external(ExternalApp app, const std::optional<std::string>& configured, const std::string& picture,
                        const EditorSearch& search) {
  const ExternalAppSpec& spec = external_app_spec(app);
  // Makes the log line and the page's error the same text. The log is written first because the
  // return moves the text away.
  const auto logged = [](std::string text) {
    write_log("ERROR", "tovrel", text);
    return fail(std::move(text));
  };
  const std::optional<Detection> detection = find_external_app(app, configured, search);
  if (!detection) {
    return logged(fmt::format("没找到 {}：装好它即可（或到 设置 → 外部程序 里手选 {} 的路径）", spec.label,
                              spec.executable));
  }
  if (auto started = platform::spawn({.program = detection->path, .arguments = {picture}}, platform::USER_PROGRAM);
      !started) {
    return logged(fmt::format("启动 {} 失败: {}", spec.label, started.error()));
  }
  return {};
}

}  // namespace tovrel
