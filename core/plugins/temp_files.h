// The external decoders' temporary files: deleted however a decode ends, every failure ignored.
#pragma once

#include <filesystem>
#include <vector>

namespace tovrel {

void remove_file_quiet(const std::filesystem::path& file);
void remove_temp_files(const std::vector<std::filesystem::path>& files);

// The files one decode owns; all of them are deleted when the guard goes.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() { remove_temp_files(files_); }

  void add(std::filesystem::path file) { files_.push_back(std::move(file)); }

 private:
  std::vector<std::filesystem::path> files_;
};

}  // namespace tovrel
