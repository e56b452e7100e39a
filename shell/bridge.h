// The WebKit side of the command bridge: injects the bridge script, receives the page's calls
// through a script-message channel with reply, carries each answer back on the event-loop thread,
// and delivers events to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/result.h"
#include "shell/bridge_protocol.h"
#include "shell/invocation.h"

namespace tovrel::shell {

class Bridge {
 public:
  // Receives every well-formed call on the event-loop thread, with the responder for its answer.
  using CallSink = std::function<void(Call call, Responder responder)>;

  explicit Bridge(CallSink sink);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds the bridge script and the channel to the content manager the web view will use.
  Status install(WebKitUserContentManager* manager);
  void attach_view(WebKitWebView* view) { view_ = view; }

  // Safe from any thread; an event sent before the page listens is dropped, as on any web page.
  void emit(const std::string& event, const nlohmann::json& payload);

 private:
  class PendingReplies;

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  CallSink sink_;
  std::shared_ptr<PendingReplies> pending_;
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;  // lives as long as the window
};

}  // namespace tovrel::shell
