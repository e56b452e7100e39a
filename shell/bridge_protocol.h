// The bridge's wire format, apart from WebKit so it can be tested without a display.
//
// The page posts one JSON text per call: {"cmd": name, "args": object}. Each call is answered with
// one JSON text: {"ok": value}, {"bytes": base64 text} (the page turns it into a Uint8Array) or
// {"err": text} (the page's promise rejects with the text). Events reach the page as a script that
// hands the event name and the payload's JSON text to the bridge.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace tovrel::shell {

// Who answers a call: the program's own handler, one of the shell's operations, or nobody (the
// window's permissions do not grant it).
enum class Route {
  Program,
  WindowMinimize,
  WindowToggleMaximize,
  WindowClose,
  WindowStartDragging,
  WindowSetFullscreen,
  WindowIsFullscreen,
  WindowIsMaximized,
  WindowSetTitle,
  DialogOpen,
  OpenerOpenUrl,
  NotAllowed,
};

Route route_for(std::string_view command);

struct Call {
  std::string command;
  nlohmann::json args;  // always an object
};

// The page's calls are small and shallow; these bound what a hostile page can make us build.
inline constexpr std::size_t MAX_CALL_DEPTH = 128;
inline constexpr std::size_t MAX_CALL_BYTES = std::size_t{64} << 20;

// Reads one posted call. A missing or null "args" is the empty object; anything else that is not an
// object is refused, as is a message that is not a call at all, one larger than MAX_CALL_BYTES, and
// one nested deeper than MAX_CALL_DEPTH (with the invalid-argument text of its command). The error
// is the rejection text.
struct ParsedCall {
  std::optional<Call> call;
  std::string error;
};
ParsedCall parse_call(std::string_view message);

std::string invalid_arguments_text(std::string_view command, std::string_view key, std::string_view detail);

// Base64 with the standard alphabet and padding (RFC 4648, section 4).
std::string base64_encode(const Bytes& bytes);

// The JSON text that carries one answer to the page. Text that is not valid UTF-8 (a path read from
// disk) is carried with U+FFFD in its place.
std::string encode_answer(const Answer& answer);

// The script that delivers one event to the page's listeners; only ASCII, so nothing in the payload
// can end the script's string literals early.
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace tovrel::shell
