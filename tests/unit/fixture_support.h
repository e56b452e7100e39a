// The pictures tests/fixtures/make-fixtures.sh makes; CTest runs it once before the tests that use them.
#pragma once

#include <filesystem>
#include <string>

#ifndef TOVREL_FIXTURE_DIR
#error "TOVREL_FIXTURE_DIR names the folder make-fixtures.sh fills"
#endif

namespace tovrel::testing {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(TOVREL_FIXTURE_DIR) / name;
}

}  // namespace tovrel::testing
