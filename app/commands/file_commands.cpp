/*
 * Moves, copies and trashes the files the page names, and appends lines to the log. The command
 * bodies read the arguments and fetch the trash places and the time, while the functions below
 * them take these as parameters and do the work. A path that fails is listed beside those that
 * succeeded, so a call can be answered normally and still carry errors.
 */
#include "app/commands/file_commands.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/unique_fd.h"
#include "core/platform/file_io.h"

namespace tovrel {
namespace {

// The bodies carry their commands' names, so the helpers they call are named with their namespace.
Result<Reply> move_or_copy(const Args& args, CommandContext&) {
  TOVREL_TRY(const auto paths, args.required_paths("paths"));
  TOVREL_TRY(const std::string target_dir, args.required_path("targetDir"));
  TOVREL_TRY(const bool is_move, args.required<bool>("isMove"));
  return Reply{move_result_json(tovrel::move_or_copy(paths, target_dir, is_move ? Transfer::Move : Transfer::Copy))};
}

Result<Reply> delete_to_trash(const Args& args, CommandContext&) {
  TOVREL_TRY(const auto paths, args.required_paths("paths"));
  TOVREL_TRY(const platform::TrashPlaces places, platform::default_trash_places());
  // The time is read once, so every path of the call gets the same one.
  return Reply{trash_result_json(tovrel::delete_to_trash(paths, places, system_now()))};
}

Result<Reply> ops_log(const Args& args, CommandContext& context) {
  TOVREL_TRY(const std::string line, args.required<std::string>("line"));
  TOVREL_CHECK(append_ops_log(context.app.data_root, line, system_now()));
  return Reply{json(nullptr)};
}

}  // namespace

ordered_json move_result_json(const MoveResult& result) {
  ordered_json done = ordered_json::array();
  for (const MoveDone& item : result.done) done.push_back(ordered_json{{"from", item.from}, {"to", item.to}});
  return ordered_json{{"done", std::move(done)}, {"errors", result.errors}};
}

ordered_json trash_result_json(const TrashResult& result) {
  return ordered_json{{"deleted", result.deleted}, {"errors", result.errors}};
}

// A failure does not end the loop. Each path adds one entry to exactly one of the two lists, so
// their sizes add up to the number of paths sent.
TrashResult delete_to_trash(const std::vector<std::string>& paths, const platform::TrashPlaces& places,
                            SystemTime now) {
  TrashResult result;
  for (const std::string& path : paths) {
    if (auto trashed = platform::move_to_trash(path, places, now)) {
      result.deleted.push_back(path);
    } else {
      result.errors.push_back(fmt::format("{}: 删除失败: {}", path, trashed.error()));
    }
  }
  return result;
}

Status append_ops_log(const std::filesystem::path& data_root, std::string_view line, SystemTime now) {
  const std::filesystem::path file = data_root / "ops.log";
  // O_APPEND makes each write land at the current end of the file, even with several writers.
  // O_CREAT makes the file on first use but not its folder, so data_root must exist.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return fail(platform::system_error_text(errno));
  std::string text(line);
  // Keeps one entry to one line. Characters are replaced one for one, so a CR LF pair becomes two
  // spaces.
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  // Appended in one write, so entries of calls running side by side do not interleave.
  const std::string entry = fmt::format("[{}] {}\n", format_local_time(now, "%Y-%m-%d %H:%M:%S"), text);
  if (!platform::write_all(fd.get(), entry)) return fail(platform::system_error_text(errno));
  // The close is checked too, since some file systems report a failed write only at that point.
  if (fd.close() != 0) return fail(platform::system_error_text(errno));
  return {};
}

std::vector<Command> file_commands() {
  return {
      {"move_or_copy", Runs::OnBlockingPool, move_or_copy},
      {"delete_to_trash", Runs::OnBlockingPool, delete_to_trash},
      {"ops_log", Runs::OnBlockingPool, ops_log},
  };
}

}  // namespace tovrel
