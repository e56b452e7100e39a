// The application configuration: identity, the one window, the security policy and the assets.
// Fixed at build time; nothing of it is read from disk.
#pragma once

#include <string>

#include "core/base/product_names.h"
#include "shell/shell.h"

namespace tovrel {

inline constexpr const char* APP_IDENTIFIER = "com.morvane.tovrel";
inline constexpr const char* PACKAGE_NAME = "tovrel";
inline constexpr const char* PACKAGE_DESCRIPTION = "岚舟Tovrel - 摄影师选图工具（旗标 / 过滤器 / 对比 / 移走与清理）";
inline constexpr const char* PACKAGE_AUTHORS = "晴岫Glimra";
inline constexpr const char* WINDOW_TITLE = "岚舟Tovrel";

// Pictures come from the asset protocol (display files) and blob: URLs (thumbnails); nothing else.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' asset: asset://localhost data: blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

shell::ShellConfig build_app_config(bool automation);

}  // namespace tovrel
