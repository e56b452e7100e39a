// The fields of /proc/<pid>/stat, counted as proc(5) counts them.
#pragma once

#include <optional>
#include <string_view>

namespace tovrel::platform {

// The text of field `number` (from 3 on: the state is 3, the parent 4, the start time 22) of a
// /proc/<pid>/stat line. The name in field 2 may itself hold spaces and parentheses, so fields are
// counted from its last ')'. None when the line has no such field.
std::optional<std::string_view> proc_stat_field(std::string_view stat, int number);

}  // namespace tovrel::platform
