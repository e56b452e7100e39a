#include "app/startup/launch_options.h"

#include <system_error>

#include "core/base/text.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split_file_list(std::string_view list) {
  std::vector<std::string> files;
  while (true) {
    const auto end = list.find(';');
    const auto part = trim_unicode_space(list.substr(0, end));
    if (!part.empty()) files.emplace_back(part);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return files;
}

// A relative path as the launch that gave it meant it.
std::string resolved(const std::string& text, const std::optional<fs::path>& base_dir) {
  if (!base_dir || text.empty() || fs::path(text).is_absolute()) return text;
  return (*base_dir / text).string();
}

}  // namespace

void take_opened_path(LaunchOptions& options, const std::string& word) {
  std::error_code error;
  const fs::path path(word);
  if (fs::is_directory(path, error)) {
    if (!options.folder) options.folder = word;
  } else if (fs::exists(path, error)) {
    if (!options.folder) {
      // A bare name like "a.jpg" lies in the working folder; say so rather than leave the folder empty.
      const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::current_path(error);
      if (!parent.empty()) options.folder = parent.string();
    }
    options.files.push_back(word);
  }
}

LaunchOptions parse_launch_args(const std::vector<std::string>& args, const std::optional<fs::path>& base_dir) {
  LaunchOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool has_value = i + 1 < args.size();
    if (word == "--folder" || word == "--theme" || word == "--accent" || word == "--components" ||
        word == "--files") {
      if (!has_value) continue;
      const std::string& value = args[++i];  // taken whatever it looks like, even "--x"
      if (word == "--folder") options.folder = resolved(value, base_dir);
      if (word == "--theme") options.theme = value;
      if (word == "--accent") options.accent = value;
      if (word == "--components") options.components = fs::path(resolved(value, base_dir));
      if (word == "--files") {
        options.files = split_file_list(value);
        for (auto& file : options.files) file = resolved(file, base_dir);
      }
    } else if (word.starts_with("--")) {
      continue;
    } else {
      take_opened_path(options, resolved(word, base_dir));
    }
  }
  return options;
}

}  // namespace tovrel
