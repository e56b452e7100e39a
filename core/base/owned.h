// Holding what a C library handed out: freed by that library's own function when its owner goes.
#pragma once

#include <memory>

namespace tovrel {

// Calls Free on the pointer; std::unique_ptr never calls it on a null one.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

// Owned<T, f>: a T* released with f.
template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace tovrel
