// Sweeps of the cache folder.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tovrel {

// Deletes every file under `folder` last written before `cutoff` (Unix seconds) and removes the
// folders that end up empty. Returns true when nothing was kept. Links are never followed: a link
// counts as a file of its own, so a link planted in the cache can't lead the sweep into other folders.
bool prune_old_files(const std::filesystem::path& folder, std::uint64_t cutoff);

}  // namespace tovrel
