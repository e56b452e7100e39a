#include "app/commands/folder_commands.h"

namespace tovrel {

// Written field by field into one buffer: a folder of 20,000 pictures built as 20,000 ordered
// maps cost 40 ms before a byte of it was written.
std::string folder_entries_json(const std::vector<FolderEntry>& entries) {
  // Member names, punctuation and two numbers of up to 20 digits each.
  constexpr std::size_t FIXED_BYTES_PER_ENTRY = 90;
  std::size_t reserve = 2;
  for (const FolderEntry& entry : entries) reserve += FIXED_BYTES_PER_ENTRY + entry.path.size() + entry.name.size();
  JsonTextWriter writer(reserve);
  writer.raw("[");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FolderEntry& entry = entries[i];
    writer.raw(i == 0 ? R"({"path":)" : R"(,{"path":)");
    writer.string(entry.path);
    writer.raw(R"(,"name":)");
    writer.string(entry.name);
    writer.raw(R"(,"size":)");
    writer.value(entry.size);
    writer.raw(R"(,"modified":)");
    writer.value(entry.modified ? ordered_json(*entry.modified) : ordered_json(nullptr));
    writer.raw("}");
  }
  writer.raw("]");
  return std::move(writer).take();
}

Result<Reply> scan_folder(const Args& args, CommandContext& /*context*/) {
  TOVREL_TRY(const std::string dir, args.required_path("dir"));
  TOVREL_TRY(const std::vector<FolderEntry> entries, scan_folder_blocking(dir));
  return Reply{shell::JsonText{folder_entries_json(entries)}};
}

std::vector<Command> folder_commands() {
  return {
      {"scan_folder", Runs::OnBlockingPool, scan_folder},
  };
}

}  // namespace tovrel
