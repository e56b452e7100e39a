// Moving or copying pictures into a target folder without ever overwriting a file there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/local_time.h"
#include "core/base/result.h"
#include "core/platform/file_io.h"

namespace tovrel {

namespace fs = std::filesystem;

inline constexpr int UNIQUE_NAME_MAX_SUFFIX = 50;

using Clock = std::function<SystemTime()>;
SystemTime system_now();

struct MoveDone {
  std::string from;  // as sent
  std::string to;    // as text
};

struct MoveResult {
  std::vector<MoveDone> done;
  std::vector<std::string> errors;
};

enum class Transfer { Copy, Move };

// The 51 names a file may take in the target folder, in the order they are tried: the name
// itself, then stem_t.ext and stem_t_2.ext to stem_t_50.ext, t being the Unix time in seconds.
std::vector<fs::path> unique_target_candidates(const fs::path& target_dir, const fs::path& source,
                                               SystemTime now);

// Copies into the first free candidate, keeping the mode and the last-write time; the copy's path.
// The copy is written under a hidden partial name and only renamed to the candidate once whole,
// never replacing a namesake. Synced when it is about to become the only one (a move across file
// systems). FIFOs and devices are refused ("打开源文件失败: …").
Result<fs::path> copy_to_unique(const fs::path& source, const fs::path& target_dir, platform::Durability durability,
                                const Clock& clock = system_now);

MoveResult move_or_copy(const std::vector<std::string>& paths, const std::string& target_dir, Transfer transfer,
                        const Clock& clock = system_now);

}  // namespace tovrel
