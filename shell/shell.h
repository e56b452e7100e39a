// The desktop web-view shell: one GTK window with a WebKitGTK view, the command bridge, events,
// the embedded assets and the asset protocol. It knows nothing of pictures or of the program's
// commands: those arrive through the invoke handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/growing_bytes.h"
#include "core/base/result.h"
#include "shell/invocation.h"
#include "shell/task_runtime.h"

namespace tovrel::shell {

// A file of the front end, stored Brotli-compressed in the executable.
struct EmbeddedAsset {
  std::string path;  // "/index.html"
  std::string mime;  // "text/html"; text types are served as UTF-8
  const std::uint8_t* brotli = nullptr;
  std::size_t brotli_size = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string start_page = "index.html";
  int width = 1440;
  int height = 900;
  int min_width = 900;
  int min_height = 560;
  std::uint32_t background_rgba = 0x1A1D23FF;  // shown before the page paints
  std::string icon_asset;                      // an embedded PNG ("/logo.png") for the window icon
  bool decorations = false;
};

struct ShellConfig {
  std::string identifier;  // the application id, e.g. "com.morvane.tovrel"
  std::string product_name;  // "Tovrel"; shown to automation clients (the window title when empty)
  std::string version;       // "1.2.0"; shown to automation clients
  WindowConfig window;
  std::string content_security_policy;  // sent as a response header with every asset
  std::vector<EmbeddedAsset> assets;
  bool automation = false;  // lets WebKitWebDriver drive the web view
};

// Runs on the event-loop thread for every call the shell does not answer itself; answers through
// the invocation's responder. Returns false when it does not know the command.
using InvokeHandler = std::function<bool(Invocation&)>;
// Runs on the event-loop thread once, when the application is asked to end (window closed, the
// exit command, SIGTERM), before the process ends.
using ExitRequestHook = std::function<void()>;
// A drag of files from another program over the window, as the shell reports it.
struct WindowEvent {
  enum class Kind { DragEntered, DragLeft, Dropped };
  Kind kind;
  std::vector<std::string> paths;  // Dropped: the local paths, in the order the drag gave them
};
// Runs on the event-loop thread for every window event the shell reports.
using WindowEventHandler = std::function<void(const WindowEvent&)>;
// Runs on the event-loop thread once, while the application is being built.
using SetupHook = std::function<void()>;
// The bytes of a file still being written, by path, or null: the asset protocol serves such a file
// from them while they come. Called on the event-loop thread.
using LiveFiles = std::function<std::shared_ptr<GrowingBytes>(const std::string& path)>;

class Shell {
 public:
  explicit Shell(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void on_invoke(InvokeHandler handler);
  void on_exit_request(ExitRequestHook hook);
  void on_setup(SetupHook hook);
  // Set before build().
  void on_window_event(WindowEventHandler handler);
  void serve_live_files(LiveFiles live);

  // Creates the window and the web view. The error text says why (for example no display).
  Status build();
  // Runs the event loop; when asked to end it runs the exit hook and ends the process with _exit,
  // so static destructors never race threads that are still running.
  [[noreturn]] void run();

  // Safe from any thread.
  void request_exit(int code);
  void emit(const std::string& event, const nlohmann::json& payload);
  void post_to_main(std::function<void()> job);
  // Gives the window the input focus (and raises it); event-loop thread only. Nothing without a window.
  void present_window();
  // Asks the web view to hold less memory (low) or to go back to its configured caching; the job
  // runs on the event-loop thread and this returns once it is queued. The error text says why it
  // could not be asked (no web view yet).
  Status set_webview_memory_low(bool low);

  TaskRuntime& runtime();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// asset://localhost/<percent-encoded path>, and back. Decoding gives nothing for other addresses.
std::string asset_url(const std::string& path);
std::optional<std::string> asset_path_from_url(const std::string& url);

}  // namespace tovrel::shell
