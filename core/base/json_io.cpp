#include "core/base/json_io.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/text.h"

namespace tovrel {
namespace json_detail {

Status check_strict_text(std::string_view text) {
  // nlohmann would skip a byte-order mark silently; our files never carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail("byte-order mark at line 1, column 1 (expected a JSON value)");
  }
  if (text.size() > MAX_JSON_TEXT) {
    return fail(fmt::format("text of {} bytes is larger than {} bytes", text.size(), MAX_JSON_TEXT));
  }
  return {};
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the reader's words follow.
std::string reader_message(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace json_detail

void StrictNesting::open_object(Names names) { open(names == Names::Checked); }

void StrictNesting::open_array() { open(false); }

void StrictNesting::close() {
  names_.resize(open_.back().first_name);
  open_.pop_back();
}

void StrictNesting::add_name(const std::string& name) {
  if (!note_name(name)) repeated_member(name);
}

bool StrictNesting::note_name(const std::string& name) {
  Open& object = open_.back();
  if (!object.checked) return true;
  if (object.many) return object.many->insert(name).second;
  const auto first = [&] { return names_.begin() + static_cast<std::ptrdiff_t>(object.first_name); };
  if (std::find(first(), names_.end(), name) != names_.end()) return false;
  names_.push_back(name);
  if (names_.size() - object.first_name > SMALL_OBJECT_NAMES) {
    object.many.emplace(std::make_move_iterator(first()), std::make_move_iterator(names_.end()));
    names_.resize(object.first_name);
  }
  return true;
}

void StrictNesting::repeated_member(const std::string& name) { throw JsonReadFault{repeated_member_text(name)}; }

std::string StrictNesting::repeated_member_text(const std::string& name) {
  return fmt::format("duplicate field `{}`", name);
}

void StrictNesting::open(bool checked) {
  if (open_.size() >= MAX_JSON_DEPTH) throw JsonReadFault{fmt::format("nesting deeper than {} levels", MAX_JSON_DEPTH)};
  open_.push_back({checked, names_.size(), std::nullopt});
}

namespace {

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

// Builds the value as nlohmann's own reader does, under the strict nesting rules. nlohmann's
// filtering reader would not find a repeated member in linear time: it rescans the enclosing object
// at the end of every object inside it.
template <typename Json>
class StrictBuilder {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  using String = typename Json::string_t;

  // With `repeated`, a repeated member is described there instead of failing the read.
  explicit StrictBuilder(Json& result, std::optional<std::string>* repeated = nullptr)
      : build_(result, /*allow_exceptions=*/true), repeated_(repeated) {}

  bool null() { return build_.null(); }
  bool boolean(bool value) { return build_.boolean(value); }
  bool number_integer(typename Json::number_integer_t value) { return build_.number_integer(value); }
  bool number_unsigned(typename Json::number_unsigned_t value) { return build_.number_unsigned(value); }
  bool number_float(typename Json::number_float_t value, const String& text) { return build_.number_float(value, text); }
  bool string(String& value) { return build_.string(value); }
  bool binary(typename Json::binary_t& value) { return build_.binary(value); }
  bool start_object(std::size_t length) {
    nesting_.open_object();
    return build_.start_object(length);
  }
  bool key(String& name) {
    if (repeated_ == nullptr) {
      nesting_.add_name(name);
    } else if (!nesting_.note_name(name) && !*repeated_) {
      *repeated_ = StrictNesting::repeated_member_text(name);
    }
    return build_.key(name);
  }
  bool end_object() {
    nesting_.close();
    return build_.end_object();
  }
  bool start_array(std::size_t length) {
    nesting_.open_array();
    return build_.start_array(length);
  }
  bool end_array() {
    nesting_.close();
    return build_.end_array();
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return build_.parse_error(position, token, error);
  }

 private:
  Base build_;
  StrictNesting nesting_;
  std::optional<std::string>* repeated_;
};

template <typename Json>
Result<Json> parse_strict(std::string_view text) {
  Json result;
  StrictBuilder<Json> builder(result);
  TOVREL_CHECK(read_json_strict(text, builder));
  return result;
}

}  // namespace

Result<ordered_json> parse_json_strict(std::string_view text) { return parse_strict<ordered_json>(text); }

Result<json> parse_json_strict_sorted(std::string_view text) { return parse_strict<json>(text); }

Result<JsonNotingRepeats> parse_json_noting_repeats(std::string_view text) {
  JsonNotingRepeats result;
  StrictBuilder<ordered_json> builder(result.value, &result.repeated);
  TOVREL_CHECK(read_json_strict(text, builder));
  return result;
}

std::string dump_json(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string dump_json(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

// The library's own writer, kept for the whole text: it looks up the locale and allocates its
// indent buffer once, not once per value.
struct JsonTextWriter::Serializer {
  explicit Serializer(std::string& text)
      : writer(nlohmann::detail::output_adapter<char>(text), ' ', ordered_json::error_handler_t::replace) {}
  nlohmann::detail::serializer<ordered_json> writer;
};

JsonTextWriter::JsonTextWriter(std::size_t reserve_bytes) {
  text_.reserve(reserve_bytes);
  serializer_ = std::make_unique<Serializer>(text_);
}

JsonTextWriter::~JsonTextWriter() = default;

void JsonTextWriter::string(std::string_view text) {
  // The library passes valid UTF-8 through unchanged but for the quote, the backslash and the
  // control characters; such a text, nearly every path and name, is copied whole instead of
  // decoded byte by byte.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (plain && is_valid_utf8(text)) {
    text_.push_back('"');
    text_.append(text);
    text_.push_back('"');
    return;
  }
  scratch_.get_ref<ordered_json::string_t&>().assign(text);
  value(scratch_);
}

void JsonTextWriter::value(const ordered_json& scalar) {
  serializer_->writer.dump(scalar, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

std::string describe_json(const ordered_json& value) { return describe(value); }
std::string describe_json(const json& value) { return describe(value); }

}  // namespace tovrel
