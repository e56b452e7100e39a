#include "core/base/json_io.h"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

namespace tovrel {
namespace {

struct RepeatedMember {
  std::string key;
};
struct TooDeep {};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the reader's words follow.
std::string reader_message(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

template <typename Json>
std::string describe(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("the boolean {}", value.template get<bool>());
  if (value.is_number_unsigned()) return fmt::format("the integer {}", value.template get<uint64_t>());
  if (value.is_number_integer()) return fmt::format("the integer {}", value.template get<int64_t>());
  if (value.is_number_float()) return fmt::format("the number {}", value.dump());
  if (value.is_string()) return fmt::format("the string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (value.is_array()) return "an array";
  return "an object";
}

template <typename Json>
Result<Json> parse_strict(std::string_view text) {
  // nlohmann would skip a byte-order mark silently; our files never carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail("byte-order mark at line 1, column 1 (expected a JSON value)");
  }
  if (text.size() > MAX_JSON_TEXT) return fail(fmt::format("text of {} bytes is larger than {} bytes", text.size(), MAX_JSON_TEXT));
  // One set of member names per open object, so a repeated name is found in one look-up however
  // many members came before; arrays push an empty slot to keep the depth aligned.
  std::vector<std::optional<std::unordered_set<std::string>>> open;
  const typename Json::parser_callback_t check = [&](int depth, typename Json::parse_event_t event, Json& parsed) {
    using Event = typename Json::parse_event_t;
    switch (event) {
      case Event::object_start:
        if (depth >= MAX_JSON_DEPTH) throw TooDeep{};
        open.emplace_back(std::unordered_set<std::string>{});
        break;
      case Event::array_start:
        if (depth >= MAX_JSON_DEPTH) throw TooDeep{};
        open.emplace_back(std::nullopt);
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Event::key:
        if (!open.empty() && open.back() && !open.back()->insert(parsed.template get<std::string>()).second) {
          throw RepeatedMember{parsed.template get<std::string>()};
        }
        break;
      case Event::value: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const TooDeep&) {
    return fail(fmt::format("nesting deeper than {} levels", MAX_JSON_DEPTH));
  } catch (const RepeatedMember& repeated) {
    return fail(fmt::format("duplicate field `{}`", repeated.key));
  } catch (const std::exception& e) {
    return fail(reader_message(e));
  }
}

}  // namespace

Result<ordered_json> parse_json_strict(std::string_view text) { return parse_strict<ordered_json>(text); }

Result<json> parse_json_strict_sorted(std::string_view text) { return parse_strict<json>(text); }

std::string dump_json(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

std::string describe_json(const ordered_json& value) { return describe(value); }
std::string describe_json(const json& value) { return describe(value); }

}  // namespace tovrel
