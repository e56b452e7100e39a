#include "app/flags/flags_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/base/json_io.h"
#include "core/base/text.h"

namespace tovrel {
namespace {

// Reads flags.json straight into an Index as the reader meets each value, with no document tree
// in between: a tree of a large index costs several allocations a member, and start-up waits for it.
// What each value is for follows from where it stands, so every check happens on the way. A key
// moved into try_emplace stays in place when the map already holds it, so a repeat can still name it.
class IndexReader {
 public:
  // Each flag with its cached identity takes some 340 bytes of the file: maps reserved for that
  // many are not rehashed over and over as they fill, each time walking every node once more.
  explicit IndexReader(std::size_t text_size) {
    index_.by_fp.reserve(text_size / BYTES_PER_ENTRY);
    index_.by_path.reserve(text_size / BYTES_PER_ENTRY);
  }
  Index take_index() { return std::move(index_); }

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_float(double value, const std::string& /*text*/) { return scalar(json(value)); }
  bool binary(json::binary_t& /*value*/) { return scalar(json(nullptr)); }

  bool number_integer(std::int64_t value) {
    if (value < 0) return scalar(json(value));
    return number_unsigned(static_cast<std::uint64_t>(value));
  }

  bool number_unsigned(std::uint64_t value) {
    if (slot_ == Slot::Size) {
      entry_.size = value;
    } else if (slot_ == Slot::Schema) {
      if (value > std::numeric_limits<std::uint32_t>::max()) refuse(json(value));
    } else if (slot_ != Slot::Skipped) {
      refuse(json(value));
    }
    return true;
  }

  bool string(std::string& value) {
    switch (slot_) {
      case Slot::State:
        entry_.state = std::move(value);
        has_state_ = true;
        break;
      case Slot::Updated:
        entry_.updated = std::move(value);
        break;
      case Slot::PathElement:
        entry_.paths.push_back(std::move(value));
        break;
      case Slot::CacheValue:
        if (!index_.by_path.try_emplace(std::move(member_), std::move(value)).second) StrictNesting::repeated_member(member_);
        break;
      case Slot::Skipped:
        break;
      default:
        refuse(json(std::move(value)));
    }
    return true;
  }

  bool start_object(std::size_t /*length*/) {
    const bool is_map = slot_ == Slot::ByFp || slot_ == Slot::ByPath;
    nesting_.open_object(is_map ? StrictNesting::Names::CheckedByCaller : StrictNesting::Names::Checked);
    switch (slot_) {
      case Slot::Top:
        frames_.push_back(Frame::Index);
        break;
      case Slot::ByFp:
        frames_.push_back(Frame::ByFp);
        break;
      case Slot::ByPath:
        frames_.push_back(Frame::ByPath);
        break;
      case Slot::EntryValue:
        entry_ = Entry{};
        has_state_ = false;
        fingerprint_ = std::move(member_);
        frames_.push_back(Frame::Entry);
        break;
      case Slot::Skipped:
        frames_.push_back(Frame::Skipped);
        break;
      default:
        refuse(json::object());
    }
    return true;
  }

  bool key(std::string& name) {
    nesting_.add_name(name);
    switch (frames_.back()) {
      case Frame::Index:
        slot_ = name == "schema" ? Slot::Schema : name == "by_fp" ? Slot::ByFp : name == "by_path" ? Slot::ByPath : Slot::Skipped;
        has_schema_ = has_schema_ || slot_ == Slot::Schema;
        break;
      case Frame::ByFp:
        member_ = std::move(name);
        slot_ = Slot::EntryValue;
        break;
      case Frame::ByPath:
        member_ = std::move(name);
        slot_ = Slot::CacheValue;
        break;
      case Frame::Entry:
        slot_ = name == "state"     ? Slot::State
                : name == "size"    ? Slot::Size
                : name == "updated" ? Slot::Updated
                : name == "paths"   ? Slot::Paths
                                    : Slot::Skipped;
        break;
      case Frame::Paths:
      case Frame::Skipped:
        slot_ = Slot::Skipped;
        break;
    }
    return true;
  }

  bool end_object() {
    nesting_.close();
    const Frame ended = frames_.back();
    frames_.pop_back();
    if (ended == Frame::Entry) {
      if (!has_state_) throw JsonReadFault{fmt::format("missing field `state` in {} \"{}\"", ENTRY, fingerprint_)};
      if (!index_.by_fp.try_emplace(std::move(fingerprint_), std::move(entry_)).second) StrictNesting::repeated_member(fingerprint_);
    } else if (ended == Frame::Index && !has_schema_) {
      throw JsonReadFault{fmt::format("missing field `schema` in {}", INDEX)};
    }
    after_container();
    return true;
  }

  bool start_array(std::size_t /*length*/) {
    nesting_.open_array();
    if (slot_ == Slot::Paths) {
      frames_.push_back(Frame::Paths);
      slot_ = Slot::PathElement;
    } else if (slot_ == Slot::Skipped) {
      frames_.push_back(Frame::Skipped);
    } else {
      refuse(json::array());
    }
    return true;
  }

  bool end_array() {
    nesting_.close();
    frames_.pop_back();
    after_container();
    return true;
  }

  template <typename Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
    throw error;
  }

 private:
  static constexpr std::size_t BYTES_PER_ENTRY = 340;
  static constexpr std::string_view INDEX = "struct Index";
  static constexpr std::string_view ENTRY = "struct Entry";

  enum class Frame { Index, ByFp, ByPath, Entry, Paths, Skipped };
  // What the next value is for.
  enum class Slot { Top, Schema, ByFp, ByPath, EntryValue, State, Size, Updated, Paths, PathElement, CacheValue, Skipped };

  // A null, boolean or number is only ever welcome where it is skipped.
  bool scalar(const json& found) {
    if (slot_ != Slot::Skipped) refuse(found);
    return true;
  }

  // Inside an array the slot of its elements stands until the array ends; an object's next key sets it.
  void after_container() {
    if (!frames_.empty() && frames_.back() == Frame::Skipped) slot_ = Slot::Skipped;
  }

  [[noreturn]] void refuse(const json& found) const {
    const auto wrong_type = [&](std::string_view field, std::string_view record, std::string_view expected) {
      return JsonReadFault{fmt::format("invalid type for `{}` in {}: expected {}, found {}", field, record, expected,
                                       describe_json(found))};
    };
    switch (slot_) {
      case Slot::Top:
        throw JsonReadFault{fmt::format("invalid type: expected {} (an object), found {}", INDEX, describe_json(found))};
      case Slot::Schema:
        throw wrong_type("schema", INDEX, "an integer from 0 to 4294967295");
      case Slot::ByFp:
        throw wrong_type("by_fp", INDEX, "a map");
      case Slot::ByPath:
        throw wrong_type("by_path", INDEX, "a map");
      case Slot::EntryValue:
        throw JsonReadFault{fmt::format("invalid type for entry \"{}\": expected {} (an object), found {}", member_,
                                        ENTRY, describe_json(found))};
      case Slot::State:
        throw wrong_type("state", ENTRY, "a string");
      case Slot::Updated:
        throw wrong_type("updated", ENTRY, "a string");
      case Slot::Size:
        throw wrong_type("size", ENTRY, "an unsigned 64-bit integer");
      case Slot::Paths:
      case Slot::PathElement:
        throw wrong_type("paths", ENTRY, "an array of strings");
      case Slot::CacheValue:
      case Slot::Skipped:
        break;
    }
    throw JsonReadFault{fmt::format("invalid type for by_path member \"{}\": expected a string, found {}", member_,
                                    describe_json(found))};
  }

  Index index_;
  StrictNesting nesting_;
  std::vector<Frame> frames_;
  Slot slot_ = Slot::Top;
  bool has_schema_ = false;
  // The member of by_fp or by_path being read, the entry being filled and its fingerprint.
  std::string member_;
  std::string fingerprint_;
  Entry entry_;
  bool has_state_ = false;
};

// Saving happens under the index lock, so it must be quick. Most texts of the index (fingerprints,
// times, most paths) need no escaping: valid UTF-8 without quotes, backslashes or control
// characters is written as it is, as the JSON writer would write it; only the rest goes through it.
void append_quoted(std::string& out, const std::string& text) {
  const bool needs_escaping = std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == '"' || byte == '\\';
  });
  if (needs_escaping || !is_valid_utf8(text)) {
    out += dump_json(json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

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
  IndexReader reader(text.size());
  TOVREL_CHECK(read_json_strict(text, reader));
  return reader.take_index();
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
