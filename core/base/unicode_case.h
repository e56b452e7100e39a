// Full Unicode lower-casing, the same in every locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrel {

// The full lower-case mapping of UnicodeData.txt and SpecialCasing.txt without the language-specific
// rules, so a Turkish or Lithuanian locale never changes the result ("TIF" is "tif" everywhere).
// None when the text is not valid UTF-8.
std::optional<std::string> to_lower_full(std::string_view utf8);

// The full upper-case mapping (ß becomes SS), ASCII letters mapped by hand so that no locale's
// dotted capital I reaches them. None when the text is not valid UTF-8.
std::optional<std::string> to_upper_full(std::string_view utf8);

}  // namespace tovrel
