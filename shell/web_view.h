// The web context and the one web view: the app's schemes, the security settings of the page's
// origin, navigation limits, and the automation hook-up used by WebKitWebDriver.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/embedded_scheme.h"
#include "shell/glib_ptr.h"
#include "shell/shell.h"

namespace tovrel::shell {

// Only the app's own pages may be shown; every other address is refused, whoever asks.
bool is_app_address(std::string_view uri);

// The context serves tovrel:// from the given assets and asset:// from disk or from `live` (both
// must outlive it).
GObjectPtr<WebKitWebContext> create_web_context(const ShellConfig& config, const EmbeddedAssetServer& assets,
                                                const LiveFiles& live);

// The nearest WebKitGTK levers to a memory target: low drops to the smallest cache model and
// empties the memory cache of every web process; normal restores `normal_model`. Event-loop thread only.
void apply_memory_target(WebKitWebContext* context, bool low, WebKitCacheModel normal_model);

// The web view, a floating widget for the window to take; `on_close` runs when the page or an
// automation session closes it.
// When the web view's page process ends under it (a crash, an out-of-memory kill) the window would
// stay open and blank: the page is loaded again from `start_uri`, with the fragment
// "#web-process=crashed" or "#web-process=memory" saying why, so it can tell the user. A page that
// keeps dying is reloaded at most three times a minute.
void reload_when_web_process_ends(WebKitWebView* view, std::string start_uri);

GtkWidget* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, const ShellConfig& config,
                           std::function<void()> on_close);

}  // namespace tovrel::shell
