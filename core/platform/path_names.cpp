/*
 * Joins by editing the path text and compares by walking normalised components in step, so nothing
 * here has to exist on disk.
 */
#include "core/platform/path_names.h"

#include <iterator>

namespace tovrel {

namespace fs = std::filesystem;

fs::path join_path(const fs::path& folder, std::string_view name) {
  std::string joined = folder.native();
  // One separator is ensured here and the name's own are dropped below: "/a" with "//b" gives
  // "/a/b".
  if (!joined.empty() && joined.back() != '/') joined += '/';
  while (!joined.empty() && !name.empty() && name.front() == '/') name.remove_prefix(1);
  joined += name;
  return fs::path(std::move(joined));
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  const fs::path inner = path.lexically_normal();
  const fs::path outer = folder.lexically_normal();
  auto i = inner.begin();
  // Whole components are compared, so "/a/bc" is not inside "/a/b".
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing "/" of the folder
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end() && !(i->empty() && std::next(i) == inner.end());  // not the folder itself with a "/"
}

}  // namespace tovrel
