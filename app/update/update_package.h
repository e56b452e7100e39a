// The update package: taking the one new executable out of the zip, and checking an executable.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/product_names.h"
#include "core/base/result.h"

namespace tovrel {

namespace fs = std::filesystem;

// The name of our executable, in the package and on disk.
inline constexpr const char* PRODUCT_EXE_NAME = PRODUCT_NAME;
inline constexpr std::uint64_t NEW_EXE_MIN_SIZE = 1'048'576;
inline constexpr std::uint64_t NEW_EXE_MAX_SIZE = 104'857'600;

bool is_product_exe_name(std::string_view file_name);

// What the package says of its executable; a file on disk that matches it needs no new extraction.
struct PackagedExe {
  std::uint64_t size;
  std::uint32_t crc32;
};
// Finds the one executable entry, refusing every entry that is encrypted, compressed by another
// method than stored or deflated, or escapes the folder, and every second executable.
Result<PackagedExe> inspect_update_package(const fs::path& package);

// Extracts the executable to a temporary name beside `exe`, checks it and renames it into place
// with mode 0755. Never more than the stated size is written.
Status extract_update_exe(const fs::path& package, const fs::path& exe);

// The size and the ELF header of an executable.
Status check_new_exe(const fs::path& exe);

// True when the file has the size and CRC-32 the package states.
bool matches_packaged(const fs::path& exe, const PackagedExe& packaged);

}  // namespace tovrel
