#include "app/startup/app_config.h"

#include "app/state/version.h"
#include "web/embedded_assets.h"

namespace tovrel {

shell::ShellConfig build_app_config(bool automation) {
  shell::ShellConfig config;
  config.identifier = APP_IDENTIFIER;
  config.product_name = PRODUCT_NAME;
  config.version = PROGRAM_VERSION;
  config.window.label = "main";
  config.window.title = WINDOW_TITLE;
  config.window.start_page = "index.html";
  config.window.width = 1440;
  config.window.height = 900;
  config.window.min_width = 900;
  config.window.min_height = 560;
  config.window.background_rgba = 0x1A1D23FF;  // the dark theme's page background, so nothing flashes white
  config.window.decorations = false;           // the page draws its own title bar
  config.window.icon_asset = "/logo.png";      // the same mark as the title bar's
  config.content_security_policy = CONTENT_SECURITY_POLICY;
  config.assets = embedded_web_assets();
  config.automation = automation;
  return config;
}

}  // namespace tovrel
