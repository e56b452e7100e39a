/*
 * Walks the fields in one pass without copying: the result is a view into the caller's text and is
 * valid only as long as that text.
 */
#include "core/platform/proc_stat.h"

namespace tovrel::platform {

std::optional<std::string_view> proc_stat_field(std::string_view stat, int number) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || number < 3) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  for (int field = 3;; ++field) {
    // Each round starts at the space before its field: after "7 (a b)", " S 1" gives field 3 as
    // "S".
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of(" \n");
    if (field == number) return rest.substr(0, end);
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
}

}  // namespace tovrel::platform
