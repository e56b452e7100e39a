// Settings for the web engine's own processes. The engine starts them from this process's
// environment, so they are set in it; every program this one starts itself (a plug-in, an editor,
// the sibling viewer, the browser) gets the environment as the user had it, without them.
#pragma once

#include <string>
#include <vector>

namespace tovrel::platform {

// Sets `name` to `value` for the engine, unless it is set already: the user's own setting stands,
// and reaches every program as it is. Changes the environment, so only before the first thread.
void set_for_web_engine(const char* name, const char* value);

// The variables set_for_web_engine has set.
const std::vector<std::string>& web_engine_only_names();

// This process's environment less those variables, for execve, null-terminated; the entries are
// the environment's own texts.
std::vector<char*> environment_for_programs();

}  // namespace tovrel::platform
