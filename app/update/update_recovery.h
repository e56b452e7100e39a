// What an apply-update helper cut short leaves, and how the next start finishes it. Before the
// helper touches the installed program it writes a record of the update in the update folder and
// removes it again on every way out; a record whose helper no longer runs tells the start that the
// helper ended in the middle (killed, or the machine went down) and what it was doing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovrel {

namespace fs = std::filesystem;

// The helper's log in the update folder: one "[local time] message" line per call, every failure
// ignored.
class ApplyLog {
 public:
  explicit ApplyLog(const fs::path& update_folder);
  void line(std::string_view message) const;

 private:
  fs::path path_;
};

// failed-{tag}.json, which the old version reports at its next start; a failure to write it is ignored.
void write_failed_record(const fs::path& update_folder, const std::string& version, const std::string& reason);

// The backup of the replaced program beside it: its name with ".old" (Tovrel.old for a name that
// is not valid UTF-8).
fs::path backup_path(const fs::path& target);
// Where the new program is written before it is renamed over the target.
fs::path replacement_path(const fs::path& target);

// The helper's record of the update it is applying, written before it touches the target.
void write_apply_record(const fs::path& update_folder, const fs::path& target, const std::string& version);
void remove_apply_record(const fs::path& update_folder);

// At a normal start, when a record is left by a helper that no longer runs and names the running
// program as its target: the expected version that starts keeps itself and removes the backup; any
// other version puts the backup back in place when the target was replaced (the old program, which
// ran before, starts next time), and leaves a failure record for the page. Either way the leftovers
// go and apply.log says what was done. A helper still running is left to finish its own work.
void finish_cut_short_update(const fs::path& update_folder, std::string_view program_version, const fs::path& own_exe);

}  // namespace tovrel
