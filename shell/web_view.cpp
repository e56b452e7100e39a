/*
 * Builds the app's WebKit context and its web view and hooks their signals to the free functions
 * at the top. The context comes first, since the view is constructed with it; under automation the
 * view also connects a handler back on the context. State a signal handler needs is put on the
 * heap and handed to the signal connection, which frees it through a destroy function when the
 * handler goes. The asset server and the live files are only borrowed by the scheme callbacks.
 */
#include "shell/web_view.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>

#include "shell/asset_scheme.h"
#include "shell/window.h"

namespace tovrel::shell {

namespace {

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer assets) {
  static_cast<const EmbeddedAssetServer*>(assets)->serve(request);
}

void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer live) {
  serve_local_file(request, *static_cast<const LiveFiles*>(live));
}

// TRUE means the decision was taken here, FALSE leaves it to WebKit's default. A new window is
// refused whatever its address, even one of the app's own; a navigation passes only with an app
// address, so a null one is refused too. Other decision types, such as responses, take the
// default.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_app_address(uri)) return FALSE;  // the default: go ahead
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Boxes the callable, because a signal handler receives its state as one plain pointer.
struct CloseHandler {
  std::function<void()> run;
};

void destroy_close_handler(gpointer data, GClosure*) {
  std::unique_ptr<CloseHandler> owned(static_cast<CloseHandler*>(data));
}

void on_view_close(WebKitWebView*, gpointer data) { static_cast<CloseHandler*>(data)->run(); }

struct AutomationInfo {
  std::string name;
  guint64 major = 0, minor = 0, micro = 0;
  WebKitWebView* view = nullptr;
};

void destroy_automation_info(gpointer data, GClosure*) {
  std::unique_ptr<AutomationInfo> owned(static_cast<AutomationInfo*>(data));
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the one window there is; it never gets a window of its own.
  return static_cast<AutomationInfo*>(data)->view;
}

// `data` is passed on to the session's handler without a destroy function: the connection on the
// context still owns it, and a second owner would free it twice.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* info = static_cast<const AutomationInfo*>(data);
  WebKitApplicationInfo* application = webkit_application_info_new();
  webkit_application_info_set_name(application, info->name.c_str());
  webkit_application_info_set_version(application, info->major, info->minor, info->micro);
  webkit_automation_session_set_application_info(session, application);
  webkit_application_info_unref(application);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// Reading stops at the first part that does not match, and the parts not read stay 0: "2.5-beta"
// gives 2, 5, 0, while "v2.5" matches nothing and leaves 0, 0, 0.
void parse_version(const std::string& text, AutomationInfo& info) {
  unsigned long long major = 0, minor = 0, micro = 0;
  if (std::sscanf(text.c_str(), "%llu.%llu.%llu", &major, &minor, &micro) >= 1) {
    info.major = major;
    info.minor = minor;
    info.micro = micro;
  }
}

// `reloads` holds the times of recent reloads, oldest first, so expired ones are found at the
// front alone.
struct PageReloader {
  std::string start_uri;
  std::deque<std::chrono::steady_clock::time_point> reloads;
};

constexpr std::size_t MAX_RELOADS_PER_MINUTE = 3;

void destroy_page_reloader(gpointer data, GClosure*) {
  std::unique_ptr<PageReloader> owned(static_cast<PageReloader*>(data));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // we asked for it
  const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  std::fprintf(stderr, "Tovrel: the page's web process ended (%s)\n", memory ? "memory limit" : "crashed");
  auto* reloader = static_cast<PageReloader*>(data);
  const auto now = std::chrono::steady_clock::now();
  // A sliding minute, not a fixed one. After reloads at 0, 10 and 20 s, an end at 50 s still finds
  // three entries and is refused; an end at 61 s drops the first, finds two and reloads.
  while (!reloader->reloads.empty() && now - reloader->reloads.front() > std::chrono::minutes(1)) {
    reloader->reloads.pop_front();
  }
  // A refused end is not recorded and sets no timer, so nothing here tries again later.
  if (reloader->reloads.size() >= MAX_RELOADS_PER_MINUTE) {
    std::fputs("Tovrel: the page keeps ending; it is not loaded again\n", stderr);
    return;
  }
  reloader->reloads.push_back(now);
  // The fragment is appended as text, so `start_uri` must not carry one of its own. The page
  // restarts there, not at the address it had reached.
  const std::string uri = reloader->start_uri + (memory ? "#web-process=memory" : "#web-process=crashed");
  webkit_web_view_load_uri(view, uri.c_str());
}

}  // namespace

// Call it once per view: each call connects another handler with its own count, and one ended
// process would then be loaded again by each of them.
void reload_when_web_process_ends(WebKitWebView* view, std::string start_uri) {
  auto reloader = std::make_unique<PageReloader>(PageReloader{std::move(start_uri), {}});
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), reloader.release(),
                        destroy_page_reloader, GConnectFlags(0));
}

// An exact, case-sensitive prefix match; an address shorter than the prefix compares unequal.
bool is_app_address(std::string_view uri) {
  return uri.substr(0, std::string_view(APP_ORIGIN_PREFIX).size()) == APP_ORIGIN_PREFIX;
}

GObjectPtr<WebKitWebContext> create_web_context(const ShellConfig& config, const EmbeddedAssetServer& assets,
                                                const LiveFiles& live) {
  // The page's local storage and the engine's caches live apart from any other WebKit program's.
  const std::string data_dir =
      take_string(g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), "webview", nullptr));
  const std::string cache_dir =
      take_string(g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), "webview", nullptr));
  // The directories are given at construction, so the manager has to exist before the context that
  // is built on it.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* ctx = context.get();

  // One page whose pictures come from disk: no back-forward cache, a small memory cache.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The const_cast only gets the pointer through the C interface; the callbacks cast it back to
  // const. No destroy function is passed, as the context does not own the object.
  webkit_web_context_register_uri_scheme(ctx, APP_SCHEME, serve_app_scheme, const_cast<EmbeddedAssetServer*>(&assets),
                                         nullptr);
  webkit_web_context_register_uri_scheme(ctx, ASSET_SCHEME, serve_asset_scheme, const_cast<LiveFiles*>(&live),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Secure origins: the page gets a secure context, and its asset pictures are not mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);

  // The web process sandbox stays at this API's default (off): the page is our own and reads no
  // files itself, and bubblewrap cannot start in the containers many CI runs use.
  if (config.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
  }
  return context;
}

void apply_memory_target(WebKitWebContext* context, bool low, WebKitCacheModel normal_model) {
  if (!low) {
    webkit_web_context_set_cache_model(context, normal_model);
    return;
  }
  // In a context still at the model create_web_context chose this changes nothing, and the
  // clearing below does the work. That clearing is asynchronous, and without a callback its result
  // goes unseen.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Decoded pictures the page no longer shows are what the memory cache holds most of.
  webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context),
                                    WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
}

GtkWidget* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, const ShellConfig& config,
                           std::function<void()> on_close) {
  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // Under automation the page's console goes to standard output, where the test run keeps it.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), config.automation ? TRUE : FALSE);
  // The context can be set only while the view is constructed. The automation property follows the
  // same config flag that makes create_web_context allow automation; the two must agree for a
  // session to drive this view.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings.get(), "is-controlled-by-automation",
                                              config.automation ? TRUE : FALSE, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);

  const GdkRGBA background = gdk_color_of(config.window.background_rgba);
  webkit_web_view_set_background_color(view, &background);

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // `on_close` must hold a callable, since the handler runs it unchecked.
  auto close = std::make_unique<CloseHandler>(CloseHandler{std::move(on_close)});
  g_signal_connect_data(view, "close", G_CALLBACK(on_view_close), close.release(), destroy_close_handler,
                        GConnectFlags(0));

  // The signal belongs to the context, so this state lives as long as that connection, not as long
  // as the view, whose pointer it holds without owning it. `view` is filled in before connecting
  // because on_create_web_view hands it to the session.
  if (config.automation) {
    auto info = std::make_unique<AutomationInfo>();
    info->name = config.product_name.empty() ? config.window.title : config.product_name;
    parse_version(config.version, *info);
    info->view = view;
    g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), info.release(),
                          destroy_automation_info, GConnectFlags(0));
  }
  return widget;
}

}  // namespace tovrel::shell
