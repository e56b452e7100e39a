#include "app/commands/folder_commands.h"

#include "core/base/text.h"
#include "core/platform/path_names.h"

namespace tovrel {

json folder_answer(const std::string& dir, const std::vector<FolderEntry>& entries) {
  const std::string prefix = path_text(join_path(dir, ""));
  json names = json::array();
  json sizes = json::array();
  json modified = json::array();
  json paths = json::object();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FolderEntry& entry = entries[i];
    const std::string_view path = entry.path;
    const bool derived = !entry.name.empty() && path.size() == prefix.size() + entry.name.size() &&
                         path.starts_with(prefix) && path.ends_with(entry.name);
    if (!derived) paths[std::to_string(i)] = entry.path;
    names.push_back(entry.name);
    sizes.push_back(entry.size);
    modified.push_back(entry.modified ? json(*entry.modified) : json(nullptr));
  }
  return json{{"prefix", prefix},
              {"names", std::move(names)},
              {"sizes", std::move(sizes)},
              {"modified", std::move(modified)},
              {"paths", std::move(paths)}};
}

Result<Reply> scan_folder(const Args& args, CommandContext& /*context*/) {
  TOVREL_TRY(const std::string dir, args.required_path("dir"));
  TOVREL_TRY(const std::vector<FolderEntry> entries, scan_folder_blocking(dir));
  return Reply{folder_answer(dir, entries)};
}

std::vector<Command> folder_commands() {
  return {
      {"scan_folder", Runs::OnBlockingPool, scan_folder},
  };
}

}  // namespace tovrel
