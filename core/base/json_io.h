// JSON reading and writing with the rules of the program's own files.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
// The same rules but for a repeated member, which is kept (the later value stands) and described in
// `repeated` (the first one met): for a reader whose own rules make a repeat a fault of the record
// rather than of the text.
struct JsonNotingRepeats {
  ordered_json value;
  std::optional<std::string> repeated;
};
Result<JsonNotingRepeats> parse_json_noting_repeats(std::string_view text);
// The same rules, read into `json`, which keeps members sorted by name: for files with large maps
// whose member order nothing reads (ordered_json looks up every new member one by one, so reading
// n members costs n * n comparisons).
Result<json> parse_json_strict_sorted(std::string_view text);

// A fault met by a strict reader's callbacks. It is thrown inside the reader and caught by
// read_json_strict, which turns it into an error value: it never leaves this module's functions.
struct JsonReadFault {
  std::string text;
};

// What every strict reader checks as the structure unfolds: nesting past MAX_JSON_DEPTH and a name
// repeated in one object, in linear time. An object's first few names are compared with each other
// in one list shared by all open objects (no allocation once it has grown, and most objects of our
// files have a handful of members); past SMALL_OBJECT_NAMES they move into a set of the object's own.
// Each call throws JsonReadFault on a fault.
class StrictNesting {
 public:
  // A reader that stores an object's members in a map of its own can let the map find a repeat
  // (repeated_member names it) and spare the second check.
  enum class Names { Checked, CheckedByCaller };

  void open_object(Names names = Names::Checked);
  void open_array();
  void close();
  void add_name(const std::string& name);
  // add_name without the throw: false when the open object has the name already.
  bool note_name(const std::string& name);
  [[noreturn]] static void repeated_member(const std::string& name);
  static std::string repeated_member_text(const std::string& name);

 private:
  static constexpr std::size_t SMALL_OBJECT_NAMES = 16;

  struct Open {
    bool checked = false;                             // an object whose names this checks
    std::size_t first_name = 0;                       // where its names start in names_
    std::optional<std::unordered_set<std::string>> many;  // its names once there are many
  };
  void open(bool checked);

  std::vector<Open> open_;
  std::vector<std::string> names_;  // the names of the open objects that have few, innermost last
};

namespace json_detail {
Status check_strict_text(std::string_view text);
std::string reader_message(const std::exception& e);
}  // namespace json_detail

// Runs nlohmann's event reader over the text with a handler of its SAX interface, under the rules
// of parse_json_strict that concern the text itself (no byte-order mark, the size limit, nothing
// after the value). The handler drives a StrictNesting for the rest, and may throw JsonReadFault
// for a value it refuses; every fault comes back as the error.
template <typename Handler>
Status read_json_strict(std::string_view text, Handler& handler) {
  TOVREL_CHECK(json_detail::check_strict_text(text));
  try {
    json::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
    return {};
  } catch (const JsonReadFault& fault) {
    return fail(fault.text);
  } catch (const std::exception& e) {
    return fail(json_detail::reader_message(e));
  }
}

// Writes JSON as the program's files and answers do: invalid UTF-8 in a string becomes U+FFFD
// instead of failing. indent < 0 gives the compact form.
std::string dump_json(const json& value, int indent = -1);
std::string dump_json(const ordered_json& value, int indent = -1);

// One JSON text written piece by piece, every value exactly as dump_json writes it: for an answer
// too big to build as a json first (20,000 folder entries made 20,000 ordered maps). The caller
// writes the punctuation and member names, which are its own constant text.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::size_t reserve_bytes);
  ~JsonTextWriter();
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  void raw(std::string_view text) { text_.append(text); }
  void string(std::string_view text);
  void value(const ordered_json& scalar);
  std::string take() && { return std::move(text_); }

 private:
  struct Serializer;
  std::string text_;
  // A string value reused for every string, so that writing one allocates nothing once it is large enough.
  ordered_json scratch_ = ordered_json::string_t();
  std::unique_ptr<Serializer> serializer_;
};

// The JSON type of a value in words, for error texts ("a string", "the integer -1", ...).
std::string describe_json(const ordered_json& value);
std::string describe_json(const json& value);

}  // namespace tovrel
