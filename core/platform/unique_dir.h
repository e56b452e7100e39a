// An owned directory stream, closed when its owner goes.
#pragma once

#include <dirent.h>

#include <memory>

#include "core/platform/unique_fd.h"

namespace tovrel::platform {

class UniqueDir {
 public:
  // A stream over an open folder. The stream takes the descriptor and closes it with itself; when
  // fdopendir fails the descriptor is closed here and the stream is empty.
  static UniqueDir adopt(UniqueFd folder) {
    UniqueDir dir;
    dir.dir_.reset(::fdopendir(folder.get()));
    if (dir.dir_) (void)folder.release();
    return dir;
  }

  DIR* get() const { return dir_.get(); }
  explicit operator bool() const { return dir_ != nullptr; }

 private:
  struct Close {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, Close> dir_;
};

}  // namespace tovrel::platform
