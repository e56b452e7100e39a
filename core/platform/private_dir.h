// Folders of ours inside a shared folder such as the temporary folder, where another user could
// otherwise plant links or read what we keep.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace tovrel::platform {

// A real folder (not a link) owned by this user that nobody else can enter.
bool is_private_dir(const std::filesystem::path& dir);

// `wanted` once made private. When someone else holds that name, this run takes a fresh folder
// beside it (the name, "-" and six random characters, made atomically with mode 0700) and logs the
// swap as "{purpose} folder ... is not private". The error is the system's description when even
// that folder cannot be made.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& wanted, std::string_view purpose);

}  // namespace tovrel::platform
