// JSON reading and writing with the rules of the program's own files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace tovrel {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Containers nested deeper than this, or texts longer than this, are refused before they can
// exhaust the stack of a recursive walk or the memory: no file of ours comes near either.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;
inline constexpr std::size_t MAX_JSON_TEXT = std::size_t{1} << 30;

// Parses one JSON value strictly: a byte-order mark, an empty text, a repeated member in any object,
// invalid UTF-8, anything but whitespace after the value, nesting deeper than MAX_JSON_DEPTH and a
// text longer than MAX_JSON_TEXT are errors. The error text describes the fault and where it is.
Result<ordered_json> parse_json_strict(std::string_view text);
// The same rules, read into `json`, which keeps members sorted by name: for files with large maps
// whose member order nothing reads (ordered_json looks up every new member one by one, so reading
// n members costs n * n comparisons).
Result<json> parse_json_strict_sorted(std::string_view text);

// Writes JSON as the program's files and answers do: invalid UTF-8 in a string becomes U+FFFD
// instead of failing. indent < 0 gives the compact form.
std::string dump_json(const json& value, int indent = -1);
std::string dump_json(const ordered_json& value, int indent = -1);

// The JSON type of a value in words, for error texts ("a string", "the integer -1", ...).
std::string describe_json(const ordered_json& value);
std::string describe_json(const json& value);

}  // namespace tovrel
