// The user settings record and settings.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_io.h"
#include "core/base/result.h"

namespace tovrel {

// 19 optional fields, in the order they are written to settings.json.
struct TovrelSettings {
  std::optional<std::string> last_dir;
  std::optional<std::string> move_target;
  std::optional<std::string> move_mode;
  std::optional<bool> panel_left_open;
  std::optional<bool> panel_right_open;
  std::optional<std::string> theme;
  std::optional<std::string> accent;
  std::optional<std::vector<std::string>> collapsed_sections;
  std::optional<std::string> key_keep;
  std::optional<std::string> key_reject;
  std::optional<std::string> key_none;
  std::optional<bool> silent_delete;
  std::optional<std::string> photoshop_path;
  std::optional<std::string> lightroom_path;
  std::optional<double> ws_frame;
  std::optional<double> strip_frame;
  std::optional<double> play_speed;
  std::optional<std::uint32_t> mem_cap_mb;
  std::optional<std::string> bright_mode;

  bool operator==(const TovrelSettings&) const = default;
};

inline constexpr const char* SETTINGS_FILE = "settings.json";

// Reads the record from a JSON value: unknown members are skipped, null or missing leaves a field
// unset, a member of the wrong type is an error naming it.
Result<TovrelSettings> settings_from_json(const ordered_json& value);
// Reads settings.json text strictly (no byte-order mark, no repeated member, nothing after the value).
Result<TovrelSettings> parse_settings(std::string_view text);
// The file's text: all 19 members in order, indented by two spaces, no newline at the end.
std::string serialize_settings(const TovrelSettings& settings);

// Missing, unreadable or non-UTF-8: the defaults, silently. Unparsable: the defaults after one ERROR line.
TovrelSettings load_settings(const std::filesystem::path& data_root);
// Writes settings.json through settings.json.tmp, synced before the rename. A settings.json that
// does not parse is kept as settings.json.broken (or .broken.1, ...) before it is replaced, so nothing is lost unseen.
Status save_settings(const std::filesystem::path& data_root, const TovrelSettings& settings);

// The RAW brightness mode the settings ask for.
bool wants_native_brightness(const TovrelSettings& settings);

}  // namespace tovrel
