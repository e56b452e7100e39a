// The script the shell injects into the page at document start: it defines window.__TOVREL__.
#pragma once

namespace tovrel::shell {

// The name of the script-message channel the bridge posts its calls to.
inline constexpr const char* BRIDGE_CHANNEL = "tovrel";

extern const char* const BRIDGE_SCRIPT;

}  // namespace tovrel::shell
