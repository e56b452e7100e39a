/*
 * Deletes files one after another through the error-code form of remove, so a failed deletion does
 * not throw and the remaining files still get their turn.
 */
#include "core/plugins/temp_files.h"

#include <system_error>

namespace tovrel {

void remove_file_quiet(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void remove_temp_files(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) remove_file_quiet(file);
}

}  // namespace tovrel
