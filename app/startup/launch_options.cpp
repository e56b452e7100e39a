#include "app/startup/launch_options.h"

#include <string_view>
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

// The options of a normal launch, each with the value it takes (taken whatever it looks like, even
// "--x"); relative paths are joined to the launch's own working folder.
using BaseDir = std::optional<fs::path>;
struct ValueOption {
  std::string_view name;
  void (*take)(LaunchOptions& options, const std::string& value, const BaseDir& base_dir);
};

constexpr ValueOption VALUE_OPTIONS[] = {
    {"--folder", [](LaunchOptions& o, const std::string& value, const BaseDir& base) {
       o.folder = resolved(value, base);
     }},
    {"--theme", [](LaunchOptions& o, const std::string& value, const BaseDir&) { o.theme = value; }},
    {"--accent", [](LaunchOptions& o, const std::string& value, const BaseDir&) { o.accent = value; }},
    {"--components", [](LaunchOptions& o, const std::string& value, const BaseDir& base) {
       o.components = fs::path(resolved(value, base));
     }},
    {"--files", [](LaunchOptions& o, const std::string& value, const BaseDir& base) {
       o.files = split_file_list(value);
       for (auto& file : o.files) file = resolved(file, base);
     }},
};

const ValueOption* value_option(std::string_view word) {
  for (const ValueOption& option : VALUE_OPTIONS) {
    if (option.name == word) return &option;
  }
  return nullptr;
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
    if (const ValueOption* option = value_option(word)) {
      if (i + 1 < args.size()) option->take(options, args[++i], base_dir);
    } else if (word.starts_with("--")) {
      continue;
    } else {
      take_opened_path(options, resolved(word, base_dir));
    }
  }
  return options;
}

}  // namespace tovrel
