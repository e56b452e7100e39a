// Joining and comparing paths by their names alone, for code that forms names inside a folder of its own.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovrel {

// Names formed by our code always land inside `folder`: a leading "/" in `name` does not
// make the result absolute, as std::filesystem's operator/ would.
std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name);

// Whether `path` lies strictly inside `folder`, judged on the names alone (no links followed).
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tovrel
