// Small text helpers shared by every module: lossy UTF-8 and the quoted form used in log lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel {

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid UTF-8 sequence with U+FFFD, so outside names can always be shown.
std::string lossy_utf8(std::string_view bytes);

// The bytes as UTF-8 text for a log, every byte that is not part of a valid sequence written as
// \xNN, so a name that is not valid UTF-8 can be told from its look-alike with U+FFFD.
std::string escaped_utf8(std::string_view bytes);

// The longest start of `bytes` of at most max_bytes that does not cut a UTF-8 sequence in two.
std::string_view utf8_prefix(std::string_view bytes, std::size_t max_bytes);

// A path as text for the page and the log: its bytes, with invalid UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The text without Unicode white space (the White_Space property) at either end. Invalid UTF-8 is
// kept as it is.
std::string_view trim_unicode_space(std::string_view text);
// The text up to its first Unicode white space (all of it when there is none).
std::string_view up_to_unicode_space(std::string_view text);

// The debug form of a text: between double quotes, with backslash, quote and control characters escaped.
std::string debug_quoted(std::string_view text);

// None, or Some("...") with the quoted text inside.
std::string debug_option(const std::optional<std::string>& text);

// ["a", "b"] with every element quoted.
std::string debug_list(const std::vector<std::string>& texts);

}  // namespace tovrel
