#include "app/flags/flags_json.h"

#include <fmt/format.h>

#include <limits>

#include "core/base/json_io.h"

namespace tovrel {
namespace {

Error wrong_type(std::string_view field, std::string_view record, std::string_view expected,
                 const json& found) {
  return fail(fmt::format("invalid type for `{}` in {}: expected {}, found {}", field, record, expected,
                          describe_json(found)));
}

Result<std::string> read_string(std::string_view field, std::string_view record, const json& value) {
  if (!value.is_string()) return wrong_type(field, record, "a string", value);
  return value.get<std::string>();
}

Result<std::uint64_t> read_u64(std::string_view field, std::string_view record, const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return wrong_type(field, record, "an unsigned 64-bit integer", value);
}

Result<std::vector<std::string>> read_strings(std::string_view field, std::string_view record,
                                              const json& value) {
  if (!value.is_array()) return wrong_type(field, record, "an array of strings", value);
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return wrong_type(field, record, "an array of strings", value);
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<Entry> read_entry(std::string_view fingerprint, const json& value) {
  constexpr std::string_view record = "struct Entry";
  if (!value.is_object()) {
    return fail(fmt::format("invalid type for entry \"{}\": expected {} (an object), found {}", fingerprint, record,
                            describe_json(value)));
  }
  Entry entry;
  const auto state = value.find("state");
  if (state == value.end()) return fail(fmt::format("missing field `state` in {} \"{}\"", record, fingerprint));
  TOVREL_TRY(entry.state, read_string("state", record, *state));
  if (const auto size = value.find("size"); size != value.end()) {
    TOVREL_TRY(entry.size, read_u64("size", record, *size));
  }
  if (const auto updated = value.find("updated"); updated != value.end()) {
    TOVREL_TRY(entry.updated, read_string("updated", record, *updated));
  }
  if (const auto paths = value.find("paths"); paths != value.end()) {
    TOVREL_TRY(entry.paths, read_strings("paths", record, *paths));
  }
  return entry;
}

Status read_by_fp(const json& value, TextMap<Entry>& by_fp) {
  if (!value.is_object()) return wrong_type("by_fp", "struct Index", "a map", value);
  by_fp.reserve(value.size());
  for (const auto& [fingerprint, member] : value.items()) {
    TOVREL_TRY(Entry entry, read_entry(fingerprint, member));
    by_fp.emplace(fingerprint, std::move(entry));
  }
  return {};
}

Status read_by_path(const json& value, TextMap<std::string>& by_path) {
  if (!value.is_object()) return wrong_type("by_path", "struct Index", "a map", value);
  by_path.reserve(value.size());
  for (const auto& [identity, member] : value.items()) {
    if (!member.is_string()) {
      return fail(fmt::format("invalid type for by_path member \"{}\": expected a string, found {}", identity,
                              describe_json(member)));
    }
    by_path.emplace(identity, member.get<std::string>());
  }
  return {};
}

void append_quoted(std::string& out, const std::string& text) { out += dump_json(json(text)); }

void append_entry(std::string& out, const Entry& entry) {
  out += "{\n      \"state\": ";
  append_quoted(out, entry.state);
  out += fmt::format(",\n      \"size\": {},\n      \"updated\": ", entry.size);
  append_quoted(out, entry.updated);
  out += ",\n      \"paths\": ";
  if (entry.paths.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < entry.paths.size(); ++i) {
      out += i == 0 ? "\n        " : ",\n        ";
      append_quoted(out, entry.paths[i]);
    }
    out += "\n      ]";
  }
  out += "\n    }";
}

// One member per line at two spaces per level inside a top-level member's object; "{}" when empty.
template <typename Map, typename WriteValue>
void append_map(std::string& out, const Map& map, WriteValue write_value) {
  if (map.empty()) {
    out += "{}";
    return;
  }
  out += "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    append_quoted(out, key);
    out += ": ";
    write_value(out, value);
  }
  out += "\n  }";
}

}  // namespace

Result<Index> parse_index(std::string_view text) {
  TOVREL_TRY(const json value, parse_json_strict_sorted(text));
  if (!value.is_object()) {
    return fail(fmt::format("invalid type: expected struct Index (an object), found {}", describe_json(value)));
  }
  const auto schema = value.find("schema");
  if (schema == value.end()) return fail("missing field `schema` in struct Index");
  constexpr auto schema_max = std::numeric_limits<std::uint32_t>::max();
  const bool schema_ok = (schema->is_number_unsigned() && schema->get<std::uint64_t>() <= schema_max) ||
                         (schema->is_number_integer() && schema->get<std::int64_t>() >= 0 &&
                          schema->get<std::int64_t>() <= schema_max);
  if (!schema_ok) return wrong_type("schema", "struct Index", "an integer from 0 to 4294967295", *schema);

  Index index;  // schema 1, whatever the file said
  if (const auto by_fp = value.find("by_fp"); by_fp != value.end()) TOVREL_CHECK(read_by_fp(*by_fp, index.by_fp));
  if (const auto by_path = value.find("by_path"); by_path != value.end()) {
    TOVREL_CHECK(read_by_path(*by_path, index.by_path));
  }
  return index;
}

std::string serialize_index(const Index& index) {
  std::string out;
  out.reserve(128 + 160 * index.by_fp.size() + 100 * index.by_path.size());
  out += fmt::format("{{\n  \"schema\": {},\n  \"by_fp\": ", index.schema);
  append_map(out, index.by_fp, append_entry);
  out += ",\n  \"by_path\": ";
  append_map(out, index.by_path, append_quoted);
  out += "\n}";
  return out;
}

}  // namespace tovrel
