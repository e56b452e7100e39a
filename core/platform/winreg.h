// The Windows registry as the editor lookup reads it: only the default value of a key, only read.
// This system has no registry, so every key of the system's table is absent; tests fill a table.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrel::winreg {

// The registry's value types, by their numbers (winnt.h).
enum class ValueKind : unsigned { None = 0, Text = 1, ExpandText = 2, Binary = 3, Number = 4, MultiText = 7 };

struct RawValue {
  ValueKind kind = ValueKind::None;
  std::string data;  // the value's bytes as stored: little-endian UTF-16 for the text kinds
};

// An environment variable's value, none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment(std::string_view name);

struct Registry {
  // The default value of each key, by root ("HKCU", "HKCR", "HKLM") and sub-key path.
  std::map<std::pair<std::string, std::string>, RawValue> defaults{};
  EnvLookup env = process_environment;  // for the references of expandable texts
};

// What the lookups see on this system: no key at all.
inline Registry system_registry() { return {}; }

// A text value as the registry stores it, with its terminating zero unit; for tests.
RawValue text_value(std::string_view utf8, ValueKind kind = ValueKind::Text);

// The little-endian 16-bit units of `bytes` up to the first zero unit; a trailing odd byte is dropped.
std::u16string utf16_until_nul(std::string_view bytes);

// The trimmed default value of a text key; none when the key is missing, of another type, of a size
// outside 1 to 32768 bytes, or empty once trimmed. Expandable texts have their %NAME% references
// expanded (kept as written when the result would not fit 4096 units). Any root name other than
// "HKCU" and "HKCR" means "HKLM".
std::optional<std::string> read_reg_default(const Registry& registry, std::string_view root, std::string_view sub_key);

}  // namespace tovrel::winreg
