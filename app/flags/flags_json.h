// flags.json: the strict reader and the writer of the flags index file.
#pragma once

#include <string>
#include <string_view>

#include "app/flags/flags_index.h"
#include "core/base/result.h"

namespace tovrel {

// The top value must be an object with an integer "schema" from 0 to 4294967295 (its value is not
// kept); "by_fp" and "by_path" may be missing; other members are skipped. Every Entry needs a string
// "state"; size, updated and paths default. A byte-order mark, a repeated member, an empty text or
// anything after the value is an error.
Result<Index> parse_index(std::string_view text);

// Indented by two spaces, members in declared order ("schema" is always 1), the maps' members in
// their iteration order, no newline after the closing brace.
std::string serialize_index(const Index& index);

}  // namespace tovrel
