/*
 * Checks an address the page wants opened and starts the desktop's default application for it
 * without waiting. open_url tests the argument first, then calls check_web_address, and launches
 * only when both pass. The Responder outlives that call inside a heap-allocated PendingLaunch,
 * which on_launched receives when GLib reports the result. A bad address is therefore rejected at
 * once, and a good one is answered when the launch has finished.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "core/platform/engine_environment.h"
#include "shell/bridge_protocol.h"
#include "shell/glib_ptr.h"

namespace tovrel::shell {

namespace {

struct PendingLaunch {
  Responder responder;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back the ownership open_url released, so the record is freed on both branches.
  const std::unique_ptr<PendingLaunch> pending(static_cast<PendingLaunch*>(data));
  ErrorSlot error;
  if (g_app_info_launch_default_for_uri_finish(result, error.out())) {
    pending->responder.resolve(nullptr);
  } else {
    pending->responder.reject("the browser could not be started: " + error.message());
  }
}

}  // namespace

Status check_web_address(std::string_view url) {
  const std::string text(url);
  const GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return fail("not a web address: " + text);
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const bool is_web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  // Three slashes after the scheme parse to an empty host, so a non-null pointer alone proves
  // nothing.
  const bool has_host = host && *host;
  if (!is_web) return fail("only http and https addresses are opened, not " + text);
  if (!has_host) return fail("not a web address: " + text);
  return {};
}

void open_url(const nlohmann::json& args, Responder responder) {
  // A missing key and args that are not an object both give end().
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) {
    responder.reject(invalid_arguments_text(OPEN_URL_COMMAND, "url", "expected a string"));
    return;
  }
  const std::string& text = url->get_ref<const std::string&>();
  if (Status allowed = check_web_address(text); !allowed) {
    responder.reject(std::move(allowed).take_error().text);
    return;
  }
  // The browser gets the user's environment, without what was set for our web engine alone.
  const GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const std::string& name : platform::web_engine_only_names()) {
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  auto pending = std::make_unique<PendingLaunch>(PendingLaunch{std::move(responder)});
  g_app_info_launch_default_for_uri_async(text.c_str(), context.get(), nullptr, on_launched, pending.release());
}

}  // namespace tovrel::shell
