// The darkening exponents of the RAW brightness calibration, by file key, and their file bright.json
// in the cache root: one compact JSON object of numbers, read once per process on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tovrel {

// Exponents closer than this to the stored one are not worth a write.
inline constexpr double BRIGHT_MAP_TOLERANCE = 0.001;

class BrightMap {
 public:
  // `file` is the bright.json of the cache root of the moment; only the first call of a process reads it.
  std::optional<double> exponent_for(const std::filesystem::path& file, const std::string& key) const;

  // Stores `exponent` under `key` and writes a snapshot of the whole map, unless the stored value
  // is within BRIGHT_MAP_TOLERANCE of it. A failed write is ignored: the value stays in memory.
  void record(const std::filesystem::path& file, const std::string& key, double exponent);

 private:
  using Entries = std::map<std::string, double>;
  Entries& loaded(const std::filesystem::path& file) const;

  mutable std::mutex lock_;
  mutable std::optional<Entries> entries_;
  // Snapshots are numbered under lock_ as they are taken. Writers rename one at a time under
  // write_lock_, and one that finds a newer snapshot already in place drops its own, so an older
  // snapshot never replaces a newer one.
  std::uint64_t snapshots_taken_ = 0;
  std::mutex write_lock_;
  std::uint64_t newest_written_ = 0;

  std::atomic<std::uint64_t> BRIGHT_TMP_SEQ{0};
};

}  // namespace tovrel
