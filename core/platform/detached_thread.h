// Background work nobody waits for: it ends by itself, and the process may end before it does.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/platform/logger.h"

namespace tovrel {

// A thread that cannot be started is an internal fault of the process, not an answer to give.
template <typename Body>
void start_detached(std::string_view what, Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    panic(fmt::format("failed to start the {} thread: {}", what, error.what()));
  }
}

}  // namespace tovrel
