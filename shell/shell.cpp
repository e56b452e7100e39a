/*
 * Brings up the GTK window and its web view, answers the page's calls and ends the process.
 * Handlers are stored first, build() wires them to the context, bridge, view and window, and run()
 * enters the GTK loop. Each page call goes through handle_call, which routes it to the program's
 * handler, the dialog, the opener or the window. Closing the window, the exit signals and
 * request_exit all lead to exit_now, which leaves through _exit.
 */
#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "shell/bridge.h"
#include "shell/bridge_protocol.h"
#include "shell/dialog.h"
#include "shell/drop_target.h"
#include "shell/embedded_scheme.h"
#include "shell/glib_ptr.h"
#include "shell/main_thread.h"
#include "shell/opener.h"
#include "shell/web_view.h"
#include "shell/window.h"

namespace tovrel::shell {

namespace {

constexpr const char* NO_DISPLAY_TEXT = "no display: Tovrel needs a graphical session (DISPLAY or WAYLAND_DISPLAY)";

// The signals that ask the program to end the way closing its window does.
constexpr int EXIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

// Sits on the heap behind Shell, so the address that callbacks and posted jobs capture stays the
// same for as long as the Shell lives.
struct Shell::Impl {
  // config is declared before assets and so is filled first; the policy is read from config
  // because shell_config has been moved from by then.
  explicit Impl(ShellConfig shell_config) : config(std::move(shell_config)), assets(config.content_security_policy) {}

  void handle_call(Call call, Responder responder);
  void answer_window_call(Route route, const Call& call, const Responder& responder);
  [[noreturn]] void exit_now(int code);
  static gboolean on_exit_signal(gpointer self);

  ShellConfig config;
  TaskRuntime runtime;
  InvokeHandler invoke;
  ExitRequestHook exit_hook;
  SetupHook setup;
  WindowEventHandler window_events;
  LiveFiles live_files;
  std::unique_ptr<DropTarget> drop_target;

  EmbeddedAssetServer assets;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<MainWindow> window;
  WebKitCacheModel configured_cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
  std::atomic<bool> built{false};  // set once build() succeeded; other threads read it
  bool exiting = false;
};

void Shell::Impl::handle_call(Call call, Responder responder) {
  const Route route = route_for(call.command);
  switch (route) {
    case Route::Program: {
      // The invocation gets a copy of the responder, so this one can still reject an unknown
      // command. The command text was moved along, which is why the rejection reads it from the
      // invocation.
      Invocation invocation{std::move(call.command), std::move(call.args), responder};
      if (!invoke || !invoke(invocation)) responder.reject(command_not_found_text(invocation.command));
      return;
    }
    case Route::NotAllowed:
      responder.reject(command_not_allowed_text(call.command));
      return;
    case Route::DialogOpen:
      open_dialog(window->gtk_window(), call.args, std::move(responder));
      return;
    case Route::OpenerOpenUrl:
      open_url(call.args, std::move(responder));
      return;
    default:
      answer_window_call(route, call, responder);
      return;
  }
}

void Shell::Impl::answer_window_call(Route route, const Call& call, const Responder& responder) {
  // Looked up for each route but used by two, which test it before reading.
  const auto value = call.args.find("value");
  switch (route) {
    case Route::WindowMinimize:
      window->minimize();
      break;
    case Route::WindowToggleMaximize:
      window->toggle_maximize();
      break;
    case Route::WindowClose:
      // Closing from the page's own button ends the program as closing the window does.
      post_to_main_loop([this] { exit_now(0); });
      break;
    case Route::WindowStartDragging:
      if (Status dragging = window->start_dragging(); !dragging) {
        return responder.reject(std::move(dragging).take_error().text);
      }
      break;
    case Route::WindowSetFullscreen:
      if (value == call.args.end() || !value->is_boolean()) {
        return responder.reject(invalid_arguments_text(call.command, "value", "expected a boolean"));
      }
      window->set_fullscreen(value->get<bool>());
      break;
    case Route::WindowSetTitle:
      if (value == call.args.end() || !value->is_string()) {
        return responder.reject(invalid_arguments_text(call.command, "value", "expected a string"));
      }
      window->set_title(value->get<std::string>());
      break;
    case Route::WindowIsFullscreen:
      return responder.resolve(window->is_fullscreen());
    case Route::WindowIsMaximized:
      return responder.resolve(window->is_maximized());
    // Routes without a case here are refused, so the page still gets an answer.
    default:
      return responder.reject(command_not_allowed_text(call.command));
  }
  // Reached by the cases that break. They have no value to report, so the page gets null; for
  // WindowClose the exit is only queued, which lets this answer go first.
  responder.resolve(nullptr);
}

void Shell::Impl::exit_now(int code) {
  // Every way out ends here, on the event-loop thread. The hook runs once and ends the program's
  // own threads; then the process ends at once, so no static destructor races a library's thread.
  if (!exiting) {
    // Set before the hook runs, so a second call from inside it goes straight to _exit instead of
    // running the hook again.
    exiting = true;
    // The user sees the window go now, not once the commands still running have finished.
    if (window) window->hide();
    if (exit_hook) exit_hook();
  }
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  _exit(code);
}

gboolean Shell::Impl::on_exit_signal(gpointer self) { static_cast<Impl*>(self)->exit_now(0); }

Shell::Shell(ShellConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Shell::~Shell() = default;

void Shell::on_invoke(InvokeHandler handler) { impl_->invoke = std::move(handler); }

void Shell::on_exit_request(ExitRequestHook hook) { impl_->exit_hook = std::move(hook); }

void Shell::on_setup(SetupHook hook) { impl_->setup = std::move(hook); }

void Shell::on_window_event(WindowEventHandler handler) { impl_->window_events = std::move(handler); }
void Shell::serve_live_files(LiveFiles live) { impl_->live_files = std::move(live); }

Status Shell::build() {
  Impl& impl = *impl_;
  if (impl.built) return fail("the shell is already built");
  if (!gtk_init_check(nullptr, nullptr)) return fail(NO_DISPLAY_TEXT);
  if (!impl.config.identifier.empty() && !g_get_prgname()) g_set_prgname(impl.config.identifier.c_str());
  TOVREL_CHECK(impl.assets.load(impl.config.assets));

  impl.context = create_web_context(impl.config, impl.assets, impl.live_files);
  // Read before any memory target is applied, so that set_webview_memory_low(false) can go back to
  // it.
  impl.configured_cache_model = webkit_web_context_get_cache_model(impl.context.get());
  impl.content.reset(webkit_user_content_manager_new());
  impl.bridge = std::make_unique<Bridge>(
      [&impl](Call call, Responder responder) { impl.handle_call(std::move(call), std::move(responder)); });
  // The bridge must be in the content manager before the start page loads below, or the page could
  // call before anything listens.
  TOVREL_CHECK(impl.bridge->install(impl.content.get()));

  GtkWidget* view = create_web_view(impl.context.get(), impl.content.get(), impl.config,
                                    [&impl] { post_to_main_loop([&impl] { impl.exit_now(0); }); });
  impl.window = std::make_unique<MainWindow>(impl.config.window, view, [&impl] { impl.exit_now(0); });
  if (GBytes* icon = impl.assets.body(impl.config.window.icon_asset)) impl.window->set_icon_png(icon);
  impl.bridge->attach_view(WEBKIT_WEB_VIEW(view));
  impl.drop_target = std::make_unique<DropTarget>(view, [&impl](const WindowEvent& event) {
    if (impl.window_events) impl.window_events(event);
  });
  // GLib delivers these from the main loop and not in signal context, so the exit hook may lock
  // and allocate.
  for (const int signal : EXIT_SIGNALS) g_unix_signal_add(signal, Impl::on_exit_signal, &impl);

  const std::string start = std::string(APP_ORIGIN_PREFIX) + impl.config.window.start_page;
  reload_when_web_process_ends(WEBKIT_WEB_VIEW(view), start);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  impl.window->show();
  // Set before the setup hook, so the hook can already emit, present the window or change the
  // memory target; those do nothing or fail while built is false.
  impl.built = true;
  if (impl.setup) impl.setup();
  return {};
}

void Shell::run() {
  if (!impl_->built) {
    std::fputs("Tovrel: the shell was run before it was built\n", stderr);
    impl_->exit_now(1);
  }
  // Returns only if something quits the GTK loop; exit_now ends the process from inside it.
  gtk_main();
  impl_->exit_now(0);
}

void Shell::request_exit(int code) {
  Impl* impl = impl_.get();
  // With several requests queued, the first to run decides the exit code, since it ends the
  // process.
  post_to_main_loop([impl, code] { impl->exit_now(code); });
}

void Shell::emit(const std::string& event, const nlohmann::json& payload) {
  // Events before build() has succeeded are dropped, not kept. A thread that reads true here also
  // sees the bridge, which was stored before the flag.
  if (!impl_->built) return;
  impl_->bridge->emit(event, payload);
}

void Shell::post_to_main(std::function<void()> job) { post_to_main_loop(std::move(job)); }

void Shell::present_window() {
  if (impl_->built) gtk_window_present(impl_->window->gtk_window());
}

Status Shell::set_webview_memory_low(bool low) {
  Impl* impl = impl_.get();
  if (!impl->built) return fail("set_webview_memory_low: there is no window with a web view");
  post_to_main_loop([impl, low] { apply_memory_target(impl->context.get(), low, impl->configured_cache_model); });
  return {};
}

TaskRuntime& Shell::runtime() { return impl_->runtime; }

}  // namespace tovrel::shell
