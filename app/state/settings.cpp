/*
 * Turns the settings record into JSON text and back, and keeps that text in settings.json under
 * the data root. One table of field codecs drives both directions: settings_from_json walks it to
 * fill a record and serialize_settings walks it to write one, so a field added to the record is
 * stored once it has a row there. Loading falls back on the defaults instead of failing. Saving
 * first sets aside a file that does not parse, then replaces it through a temporary file.
 */
#include "app/state/settings.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <system_error>

#include "core/base/text.h"
#include "core/platform/file_io.h"
#include "core/platform/logger.h"
#include "core/platform/set_aside.h"

namespace tovrel {
namespace {

namespace fs = std::filesystem;

// Each field knows its name, how to read it and how to write it; the table keeps the file's order.
template <typename T>
using Field = std::optional<T> TovrelSettings::*;

Error wrong_type(std::string_view field, std::string_view expected, const ordered_json& found) {
  return fail(fmt::format("invalid type for `{}` in struct TovrelSettings: expected {}, found {}", field, expected,
                          describe_json(found)));
}

Result<std::string> read_text(std::string_view field, const ordered_json& v) {
  if (!v.is_string()) return wrong_type(field, "a string", v);
  return v.get<std::string>();
}

Result<bool> read_bool(std::string_view field, const ordered_json& v) {
  if (!v.is_boolean()) return wrong_type(field, "a boolean", v);
  return v.get<bool>();
}

// Integers pass too, so 2 is read as 2.0.
Result<double> read_double(std::string_view field, const ordered_json& v) {
  if (!v.is_number()) return wrong_type(field, "a number", v);
  return v.get<double>();
}

// Fractions are refused even when whole: 3.0 is held as a floating number and fails both tests, as
// do -1 and 4294967296.
Result<std::uint32_t> read_u32(std::string_view field, const ordered_json& v) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  // Takes values that JSON holds as signed integers; the lower bound is tested first so that the
  // cast cannot wrap a negative number.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= max) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return wrong_type(field, "an integer from 0 to 4294967295", v);
}

Result<std::vector<std::string>> read_texts(std::string_view field, const ordered_json& v) {
  if (!v.is_array()) return wrong_type(field, "an array of strings", v);
  std::vector<std::string> texts;
  for (const auto& element : v) {
    // One element of another type rejects the whole array, and the error describes the array, not
    // the element.
    if (!element.is_string()) return wrong_type(field, "an array of strings", v);
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

// JSON has no NaN or infinity, so these become null, which the next load reads as an unset field.
ordered_json write_double(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }

struct FieldCodec {
  std::string_view name;
  std::function<Status(TovrelSettings&, const ordered_json&)> read;
  std::function<ordered_json(const TovrelSettings&)> write;
};

// Builds the two type-erased closures for one field. Both capture the member pointer by value,
// while the name stays a view, so it must outlive the table; the string literals below do.
template <typename T, typename Reader>
FieldCodec codec(std::string_view name, Field<T> field, Reader reader) {
  return {name,
          [=](TovrelSettings& settings, const ordered_json& value) -> Status {
            auto parsed = reader(name, value);
            if (!parsed) return std::move(parsed).take_error();
            // Assigned only after the reader has succeeded, so a failed read leaves the field as
            // it was.
            settings.*field = std::move(parsed).value();
            return {};
          },
          [=](const TovrelSettings& settings) -> ordered_json {
            const auto& value = settings.*field;
            if (!value) return nullptr;
            if constexpr (std::is_same_v<T, double>) {
              return write_double(*value);
            } else {
              return ordered_json(*value);
            }
          }};
}

// Built on the first call and shared afterwards. The row order is the order of members in the
// written file.
const std::vector<FieldCodec>& fields() {
  static const std::vector<FieldCodec> table = {
      codec("last_dir", &TovrelSettings::last_dir, read_text),
      codec("move_target", &TovrelSettings::move_target, read_text),
      codec("move_mode", &TovrelSettings::move_mode, read_text),
      codec("panel_left_open", &TovrelSettings::panel_left_open, read_bool),
      codec("panel_right_open", &TovrelSettings::panel_right_open, read_bool),
      codec("theme", &TovrelSettings::theme, read_text),
      codec("accent", &TovrelSettings::accent, read_text),
      codec("collapsed_sections", &TovrelSettings::collapsed_sections, read_texts),
      codec("key_keep", &TovrelSettings::key_keep, read_text),
      codec("key_reject", &TovrelSettings::key_reject, read_text),
      codec("key_none", &TovrelSettings::key_none, read_text),
      codec("silent_delete", &TovrelSettings::silent_delete, read_bool),
      codec("photoshop_path", &TovrelSettings::photoshop_path, read_text),
      codec("lightroom_path", &TovrelSettings::lightroom_path, read_text),
      codec("ws_frame", &TovrelSettings::ws_frame, read_double),
      codec("strip_frame", &TovrelSettings::strip_frame, read_double),
      codec("play_speed", &TovrelSettings::play_speed, read_double),
      codec("mem_cap_mb", &TovrelSettings::mem_cap_mb, read_u32),
      codec("bright_mode", &TovrelSettings::bright_mode, read_text),
  };
  return table;
}

// An unparsable settings.json is the user's only copy of those values: keep it beside the new one.
void keep_unparsable_file(const fs::path& file) {
  std::error_code error;
  // With no file there yet, as on a first save, there is nothing to keep.
  if (!fs::is_regular_file(file, error)) return;
  const auto text = platform::read_file(file);
  // A readable file that parses may be overwritten. Text that cannot be read or is not UTF-8 is
  // set aside as well, and so is valid JSON with a wrong type, such as a number for theme.
  if (text && is_valid_utf8(*text) && parse_settings(*text)) return;
  (void)platform::set_damaged_file_aside(file);  // the save goes on: the new values matter more
}

}  // namespace

// The first member of a wrong type ends the reading, and the fields already filled are dropped
// with the local record.
Result<TovrelSettings> settings_from_json(const ordered_json& value) {
  if (!value.is_object()) {
    return fail(fmt::format("invalid type: expected struct TovrelSettings (an object), found {}", describe_json(value)));
  }
  TovrelSettings settings;
  for (const auto& field : fields()) {
    const auto member = value.find(std::string(field.name));
    // Null must be skipped here because the readers would reject it, and serialize_settings writes
    // null for each unset field.
    if (member == value.end() || member->is_null()) continue;
    TOVREL_CHECK(field.read(settings, *member));
  }
  return settings;
}

// Both load_settings and keep_unparsable_file judge the file through this, so text that makes a
// load fall back on defaults is also text that a save sets aside. Both check for UTF-8 before
// calling.
Result<TovrelSettings> parse_settings(std::string_view text) {
  TOVREL_TRY(const ordered_json value, parse_json_strict(text));
  return settings_from_json(value);
}

std::string serialize_settings(const TovrelSettings& settings) {
  ordered_json object = ordered_json::object();
  for (const auto& field : fields()) object[std::string(field.name)] = field.write(settings);
  return dump_json(object, 2);
}

// Leaves a bad file untouched on disk; it is moved aside at the next save, not here.
TovrelSettings load_settings(const fs::path& data_root) {
  const auto text = platform::read_file(data_root / SETTINGS_FILE);
  if (!text || !is_valid_utf8(*text)) return {};
  auto settings = parse_settings(*text);
  if (!settings) {
    write_log("ERROR", "tovrel", fmt::format("settings.json 解析失败（按默认值启动）: {}", settings.error()));
    return {};
  }
  return std::move(settings).value();
}

// A folder that already exists is no error. The temporary file sits beside the target, so the
// rename stays within one file system.
Status save_settings(const fs::path& data_root, const TovrelSettings& settings) {
  std::error_code error;
  fs::create_directories(data_root, error);
  if (error) return fail(fmt::format("创建数据目录失败: {}", platform::system_error_text(error)));
  const fs::path file = data_root / SETTINGS_FILE;
  // Must come before the replacement, which overwrites the old content.
  keep_unparsable_file(file);
  const fs::path temporary = data_root / fmt::format("{}.tmp", SETTINGS_FILE);
  const auto failure = platform::replace_file(file, temporary, serialize_settings(settings), platform::Durability::Synced);
  if (!failure) return {};
  // The stage separates a failure to write the new text from a failure in a later step of the
  // replacement.
  if (failure->stage == platform::ReplaceFailure::Stage::Write) {
    return fail(fmt::format("写入设置失败: {}", failure->detail));
  }
  return fail(fmt::format("提交设置失败: {}", failure->detail));
}

// An unset field compares unequal to the text, so the answer is then false; the match is exact,
// including case.
bool wants_native_brightness(const TovrelSettings& settings) { return settings.bright_mode == "native"; }

}  // namespace tovrel
