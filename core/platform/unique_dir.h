// An owned directory stream, closed when its owner goes.
#pragma once

#include <dirent.h>

#include <memory>

#include "core/base/owned.h"
#include "core/base/unique_fd.h"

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
  Owned<DIR, ::closedir> dir_;
};

}  // namespace tovrel::platform
