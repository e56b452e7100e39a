// The page's URL opener ("plugin:opener|open_url"): web addresses go to the default browser.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "shell/invocation.h"

namespace tovrel::shell {

inline constexpr const char* OPEN_URL_COMMAND = "plugin:opener|open_url";

// Only http and https addresses with a host are opened; the error says why another is not.
Status check_web_address(std::string_view url);

// Opens {url} in the default browser without blocking the event loop; answers null.
void open_url(const nlohmann::json& args, Responder responder);

}  // namespace tovrel::shell
