/*
 * Keeps a process-wide list of the variables this code itself added to the environment, and leaves
 * them out when it builds the environment for another program.
 */
#include "core/platform/engine_environment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tovrel::platform {

namespace {

std::vector<std::string>& engine_names() {
  static std::vector<std::string> names;
  return names;
}

bool names_engine_variable(std::string_view entry) {
  // "A=1" gives the name "A"; without a '=' find returns npos and the whole entry is compared.
  const std::string_view name = entry.substr(0, entry.find('='));
  return std::ranges::find(engine_names(), name) != engine_names().end();
}

}  // namespace

void set_for_web_engine(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  // Recorded only after setenv succeeds, so a variable the user had set is never filtered out.
  if (::setenv(name, value, 0) == 0) engine_names().emplace_back(name);
}

const std::vector<std::string>& web_engine_only_names() { return engine_names(); }

std::vector<char*> environment_for_programs() {
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!names_engine_variable(*entry)) entries.push_back(*entry);
  }
  entries.push_back(nullptr);
  return entries;
}

}  // namespace tovrel::platform
