// The strict reading of a list of FlagQuery from a command's arguments (flags_set, flags_resolve
// and the analysis read their file lists this way).
#pragma once

#include <string_view>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/flags/flag_query.h"

namespace tovrel {

// An array whose elements are either {"path", "size", "mtime"} objects (size and mtime may be
// missing, other members are skipped) or [path, size, mtime] arrays of one to three values.
// Numbers must be non-negative integers that fit in 64 bits.
template <>
struct ArgConverter<std::vector<FlagQuery>> {
  static Result<std::vector<FlagQuery>> convert(const json& value);
};

// The named argument as a list of queries; any malformed element rejects the whole command with
// the invalid-arguments text.
Result<std::vector<FlagQuery>> parse_flag_queries(const Args& args, std::string_view key);

}  // namespace tovrel
