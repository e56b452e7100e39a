// Counts how often this process opens one file and reads its metadata by name. The C library's calls
// are replaced in the executable that links file_access_counter.cpp, so every caller is counted: our
// code, the standard library's filesystem functions and the libraries we load. One counter at a time.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tovrel::testing {

struct FileAccesses {
  std::uint64_t opens = 0;  // open, openat, fopen of the file
  std::uint64_t stats = 0;  // stat, lstat, fstatat, statx by its name (an fstat of an open file is not counted)
};

// Counts the accesses to `file`, named as given or by its absolute path, while it lives.
class FileAccessCounter {
 public:
  explicit FileAccessCounter(const std::filesystem::path& file);
  ~FileAccessCounter();
  FileAccessCounter(const FileAccessCounter&) = delete;
  FileAccessCounter& operator=(const FileAccessCounter&) = delete;

  FileAccesses counted() const;
};

}  // namespace tovrel::testing
