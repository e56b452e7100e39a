#include "app/commands/folder_commands.h"

#include "core/image/file_scanner.h"

namespace tovrel {

Result<Reply> scan_folder(const Args& args, CommandContext& /*context*/) {
  TOVREL_TRY(const std::string dir, args.required_path("dir"));
  TOVREL_TRY(const std::vector<FolderEntry> entries, scan_folder_blocking(dir));
  ordered_json answer = ordered_json::array();
  for (const FolderEntry& entry : entries) answer.push_back(to_json<ordered_json>(entry));
  return Reply{std::move(answer)};
}

std::vector<Command> folder_commands() {
  return {
      {"scan_folder", Runs::OnBlockingPool, scan_folder},
  };
}

}  // namespace tovrel
