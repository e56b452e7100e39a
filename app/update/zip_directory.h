// The entry names of a zip archive as its central directory stores them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace tovrel {

// Every entry's name, byte for byte, in directory order (the PKWARE APPNOTE 6.3.10: 4.3.12 the
// central directory header, 4.3.14 to 4.3.16 the end records of zip and ZIP64). libzip hands names
// out as C strings, which end at the first NUL, so a name holding one would pass for its first part.
// The error is a description of the fault in the archive's structure.
Result<std::vector<std::string>> central_directory_names(const std::filesystem::path& archive);

}  // namespace tovrel
