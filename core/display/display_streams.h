// Display files served while they are written. A preview or quick file made behind its decode is
// published here byte by byte; the page, told that the file it waits for is being written, asks for
// it at once, so its bytes are in the web view as the last is written and decoded from then, where a
// file loaded once written waits a load and a decode more. From the moment the file is in the cache
// its readers find it there instead.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/base/growing_bytes.h"

namespace tovrel {

class DisplayStreams {
 public:
  // Told of each file as its writing begins: the picture it shows and the path it will have.
  using Opened = std::function<void(const std::string& picture, const std::string& file)>;

  // One file's writing. Ended short unless completed; let go once the file is in the cache, or
  // has failed to get there.
  class Writing {
   public:
    Writing(DisplayStreams& streams, std::string file, std::shared_ptr<GrowingBytes> bytes);
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    ~Writing();

    GrowingBytes& bytes() { return *bytes_; }
    // Every byte of the file has been appended.
    void complete() { bytes_->end(true); }

   private:
    DisplayStreams& streams_;
    std::string file_;
    std::shared_ptr<GrowingBytes> bytes_;
  };

  // Set once by start-up, before any display work; none in tests that do not listen.
  void on_open(Opened listener);

  std::unique_ptr<Writing> open(const std::string& picture, const std::string& file);

  // The file's bytes while it is being written, else null.
  std::shared_ptr<GrowingBytes> find(const std::string& file) const;

 private:
  void close(const std::string& file, const GrowingBytes* bytes);

  mutable std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<GrowingBytes>> writing_;
  Opened opened_;
};

}  // namespace tovrel
