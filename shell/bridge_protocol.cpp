/*
 * Reads the page's calls, decides who answers them, and writes answers and events as text.
 * parse_call sends a message through DepthLimitedBuilder, which builds the JSON value and records
 * excess depth and repeated names without stopping, so that the command can be found first and
 * named in the refusal. route_for is a separate step that judges the command name alone. On the
 * way out, encode_answer wraps an answer in its envelope and event_script builds a script; apart
 * from ready JSON text, which is spliced in as it stands, their values pass through dump.
 */
#include "shell/bridge_protocol.h"

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tovrel::shell {

namespace {

using nlohmann::json;

std::string dump(const json& value, bool ascii_only = false) {
  return value.dump(-1, ' ', ascii_only, json::error_handler_t::replace);
}

// Builds the call as nlohmann's own reader does, but leaves out every container past
// MAX_CALL_DEPTH as it is read (its place holds null), so nothing deeper is ever built and the
// call can still be named when it is refused. It also notes a member given twice: that would
// silently keep one of the two values, so the program's strict readers refuse it, and so does the bridge.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(json& result) : build_(result, /*allow_exceptions=*/false) {}

  bool too_deep() const { return too_deep_; }
  const std::optional<std::string>& repeated() const { return repeated_; }

  // Returning true tells the parser to carry on, so values inside a left-out container are read
  // and dropped. The other value handlers do the same.
  bool null() { return skipping() || build_.null(); }
  bool boolean(bool value) { return skipping() || build_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return skipping() || build_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return skipping() || build_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const std::string& text) {
    return skipping() || build_.number_float(value, text);
  }
  bool string(std::string& value) { return skipping() || build_.string(value); }
  bool binary(json::binary_t& value) { return skipping() || build_.binary(value); }
  bool key(std::string& name) {
    if (skipping()) return true;
    // Insertion fails when the open object already has this name. The first repeat found is kept
    // for the error text, and later names are no longer recorded.
    if (!repeated_ && !names_.empty() && names_.back() && !names_.back()->insert(name).second) repeated_ = name;
    return build_.key(name);
  }
  bool start_object(std::size_t length) {
    if (enter()) return true;
    // Pushed just when enter() has let the container in, so names_ has one entry per built
    // container and leave() can pop in step.
    names_.emplace_back(std::set<std::string>{});
    return build_.start_object(length);
  }
  bool start_array(std::size_t length) {
    if (enter()) return true;
    names_.emplace_back(std::nullopt);
    return build_.start_array(length);
  }
  bool end_object() { return leave() || build_.end_object(); }
  bool end_array() { return leave() || build_.end_array(); }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return build_.parse_error(position, token, error);
  }

 private:
  bool skipping() const { return skipped_ > 0; }
  // True when the container is left out.
  bool enter() {
    // With a limit of 128, the 128th nested container finds depth_ at 127 and is built; the 129th
    // finds 128 and is left out. Containers inside that one merely raise skipped_, so a single
    // null stands for the whole subtree.
    if (skipped_ == 0 && depth_ < MAX_CALL_DEPTH) {
      ++depth_;
      return false;
    }
    if (skipped_ == 0) {
      too_deep_ = true;
      build_.null();  // the left-out container's place in its parent
    }
    ++skipped_;
    return true;
  }
  bool leave() {
    // Mirrors enter(): while something is being skipped, an end belongs to a left-out container
    // and must not reach build_, which never saw its start.
    if (skipped_ == 0) {
      --depth_;
      if (!names_.empty()) names_.pop_back();
      return false;
    }
    --skipped_;
    return true;
  }

  // Writes straight into the json given to the constructor, which must outlive this builder. The
  // type comes from the library's internal detail namespace, so a library upgrade may change it.
  nlohmann::detail::json_sax_dom_parser<json> build_;
  std::size_t depth_ = 0;
  std::size_t skipped_ = 0;
  bool too_deep_ = false;
  std::vector<std::optional<std::set<std::string>>> names_;  // member names per open object; arrays hold a gap
  std::optional<std::string> repeated_;
};

}  // namespace

Route route_for(std::string_view command) {
  static constexpr std::string_view PLUGIN_PREFIX = "plugin:";
  // Without the prefix a name goes to the program, known or not. With it, the name must match a
  // table entry exactly, case included.
  if (command.substr(0, PLUGIN_PREFIX.size()) != PLUGIN_PREFIX) return Route::Program;
  // The operations the page's permission set grants; every other plug-in call is refused.
  static constexpr std::array<std::pair<std::string_view, Route>, 10> GRANTED{{
      {"plugin:window|minimize", Route::WindowMinimize},
      {"plugin:window|toggle_maximize", Route::WindowToggleMaximize},
      {"plugin:window|close", Route::WindowClose},
      {"plugin:window|start_dragging", Route::WindowStartDragging},
      {"plugin:window|set_fullscreen", Route::WindowSetFullscreen},
      {"plugin:window|is_fullscreen", Route::WindowIsFullscreen},
      {"plugin:window|is_maximized", Route::WindowIsMaximized},
      {"plugin:window|set_title", Route::WindowSetTitle},
      {"plugin:dialog|open", Route::DialogOpen},
      {"plugin:opener|open_url", Route::OpenerOpenUrl},
  }};
  for (const auto& [name, route] : GRANTED) {
    if (command == name) return route;
  }
  return Route::NotAllowed;
}

ParsedCall parse_call(std::string_view message) {
  // Checked before parsing, so an oversized message costs no JSON work.
  if (message.size() > MAX_CALL_BYTES) return {std::nullopt, "invalid call: the message is too large"};
  json parsed;
  DepthLimitedBuilder builder(parsed);
  // False for a syntax error, including further text after the JSON value. Excess depth and
  // repeated names still give true and are checked below, once the command name is known.
  if (!json::sax_parse(message, &builder) || !parsed.is_object()) return {std::nullopt, "invalid call: not a JSON object"};
  const auto command = parsed.find("cmd");
  if (command == parsed.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
    return {std::nullopt, "invalid call: the command name is missing"};
  }
  Call call{command->get<std::string>(), json::object()};
  // Both flags cover the whole message, so a repeated top-level member is refused too, although
  // the text names args.
  if (builder.too_deep()) {
    return {std::nullopt, invalid_arguments_text(call.command, "args",
                                                 "nested deeper than " + std::to_string(MAX_CALL_DEPTH) + " levels")};
  }
  if (builder.repeated()) {
    return {std::nullopt, invalid_arguments_text(call.command, "args", "duplicate field `" + *builder.repeated() + "`")};
  }
  const auto args = parsed.find("args");
  if (args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) {
      return {std::nullopt, invalid_arguments_text(call.command, "args",
                                                   std::string("expected an object, got ") + args->type_name())};
    }
    call.args = *args;
  }
  return {std::move(call), {}};
}

std::string invalid_arguments_text(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return text;
}

std::string base64_encode(const Bytes& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Room for full groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes: 77, 97, 110 give 19, 22, 5, 46, so
    // TWFu.
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(ALPHABET[(group >> 18) & 63]);
    out.push_back(ALPHABET[(group >> 12) & 63]);
    out.push_back(ALPHABET[(group >> 6) & 63]);
    out.push_back(ALPHABET[group & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing low bits stay zero. The byte 77 alone gives 19 and
    // 16, so TQ==; 77 and 97 give TWE=.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(ALPHABET[(group >> 18) & 63]);
    out.push_back(ALPHABET[(group >> 12) & 63]);
    out.push_back(rest == 2 ? ALPHABET[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode_answer(const Answer& answer) {
  struct Encoder {
    std::string operator()(const json& value) const { return dump(json{{"ok", value}}); }
    // The text goes in unparsed, so it must already be one valid JSON value; otherwise the page
    // cannot read the envelope.
    std::string operator()(const JsonText& value) const { return "{\"ok\":" + value.text + "}"; }
    std::string operator()(const Bytes& bytes) const { return dump(json{{"bytes", base64_encode(bytes)}}); }
    std::string operator()(const Rejection& rejection) const { return dump(json{{"err", rejection.text}}); }
  };
  return std::visit(Encoder{}, answer);
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  // Both arguments are JSON string literals, which are also valid script string literals.
  const std::string name = dump(json(std::string(event)), true);
  // Dumped twice: the inner dump makes the payload's JSON text, the outer one quotes it as a
  // string literal. The payload {"a":1} is passed as "{\"a\":1}", which the page's dispatch
  // function parses back.
  const std::string body = dump(json(dump(payload)), true);
  // The leading test makes the script do nothing in a page where the bridge object is not defined.
  return "window.__TOVREL__&&window.__TOVREL__.__dispatch(" + name + "," + body + ");";
}

}  // namespace tovrel::shell
