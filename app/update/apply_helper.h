// The apply-update helper mode: the program started with "--apply-update" by the old version. It
// waits for the old process to end, puts the new executable in place keeping a backup, starts it
// and waits for its start marker; on any failure it restores the backup and starts the old one.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tovrel {

struct HelperTimings {
  std::chrono::milliseconds old_process_deadline{60'000};
  std::chrono::milliseconds old_process_gone_after{3'000};
  std::chrono::milliseconds settle{250};
  std::chrono::milliseconds ok_marker_deadline{30'000};
};

// The arguments after the program's name; 0 on success, 1 after a restore, 2 when nothing was touched.
int apply_update_helper(const std::vector<std::string>& args, const HelperTimings& timings = {});

}  // namespace tovrel
