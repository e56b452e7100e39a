// The names this program and the maker's sibling viewer go by, written once: each is an executable's
// name and the name of its folder under the per-user settings and data folders.
#pragma once

namespace tovrel {

// Our executable, and our folder under the per-user settings and data folders.
inline constexpr const char* PRODUCT_NAME = "Tovrel";
// The sibling viewer's executable, and its folder, which an installed copy of ours shares for its
// plug-ins and logs.
inline constexpr const char* SIBLING_NAME = "Glimra";

}  // namespace tovrel
