// FlagQuery: a file as the page knows it.
#pragma once

#include <cstdint>
#include <string>

namespace tovrel {

struct FlagQuery {
  std::string path;         // exactly as the page sent it
  std::uint64_t size = 0;   // bytes, as the page knows them
  std::uint64_t mtime = 0;  // whole seconds since 1970, 0 when unknown

  bool operator==(const FlagQuery&) const = default;
};

}  // namespace tovrel
