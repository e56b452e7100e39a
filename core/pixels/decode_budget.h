// One budget of decode memory for the whole process.
//
// Decoded pixels are the program's largest and least predictable use of memory: a 400-byte GIF may
// declare a screen of a gigabyte, and thumbnails, displays and prewarming decode side by side. Work
// that decodes runs as a job on its thread; the job's first pixel buffer waits until the budget has
// room for it, so concurrent decodes queue instead of multiplying. A job that holds a share already
// takes its further buffers (the turned, converted or scaled copies) without waiting, so no job ever
// waits on itself; a buffer larger than the whole budget waits until it is alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tovrel {

// Room for a few 60 MP pictures decoded at once; one picture at the pixel limit runs alone.
inline constexpr std::uint64_t DECODE_BUDGET_BYTES = std::uint64_t{768} << 20;

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t capacity);
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  void set_capacity(std::uint64_t capacity);
  std::uint64_t in_use() const;
  // The most that was in use at once since the last reset_peak().
  std::uint64_t peak() const;
  void reset_peak();

  enum class Wait { ForRoom, No };
  void take(std::uint64_t bytes, Wait wait);
  void give_back(std::uint64_t bytes);

 private:
  mutable std::mutex lock_;
  std::condition_variable room_;
  std::uint64_t capacity_;
  std::uint64_t in_use_ = 0;
  std::uint64_t peak_ = 0;
};

// The process's budget.
DecodeBudget& decode_budget();

// The calling thread's decode job: opens one, or joins the one already open on this thread. Every
// picture buffer made on the thread while it is open is counted against the process's budget, and
// all of it is given back when the outermost job ends (pictures that outlive the job, such as a
// memo of the last decode, are bounded where they are kept).
class DecodeJob {
 public:
  DecodeJob();
  ~DecodeJob();
  DecodeJob(const DecodeJob&) = delete;
  DecodeJob& operator=(const DecodeJob&) = delete;

 private:
  bool outermost_;
};

// Called before a picture buffer of `bytes` is made: outside a job it is not counted.
void take_decode_share(std::uint64_t bytes);

}  // namespace tovrel
