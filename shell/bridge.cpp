#include "shell/bridge.h"

#include <unordered_map>
#include <utility>

#include "shell/bridge_script.h"
#include "shell/glib_ptr.h"
#include "shell/main_thread.h"

namespace tovrel::shell {

namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

}  // namespace

// The replies still owed to the page, by call number. WebKit objects are only touched on the
// event-loop thread, so a responder on a worker thread holds a number, never the reply itself.
class Bridge::PendingReplies {
 public:
  std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context) {
    const std::uint64_t id = next_id_++;
    replies_.emplace(id, Entry{ReplyPtr(webkit_script_message_reply_ref(reply)), ref_object(context)});
    return id;
  }

  void finish(std::uint64_t id, const std::string& text) {
    const auto found = replies_.find(id);
    if (found == replies_.end()) return;
    const Entry entry = std::move(found->second);
    replies_.erase(found);
    const GObjectPtr<JSCValue> value(jsc_value_new_string(entry.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(entry.reply.get(), value.get());
  }

 private:
  struct Entry {
    ReplyPtr reply;
    GObjectPtr<JSCContext> context;
  };
  std::unordered_map<std::uint64_t, Entry> replies_;
  std::uint64_t next_id_ = 1;
};

Bridge::Bridge(CallSink sink) : sink_(std::move(sink)), pending_(std::make_shared<PendingReplies>()) {}

Bridge::~Bridge() {
  if (manager_) g_signal_handlers_disconnect_by_data(manager_, this);
}

Status Bridge::install(WebKitUserContentManager* manager) {
  manager_ = manager;
  const std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_CHANNEL;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_CHANNEL, nullptr)) {
    return fail("the web view refused the bridge channel");
  }
  WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return {};
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  const std::uint64_t id = bridge->pending_->add(reply, jsc_value_get_context(message));
  // The responder may live on in a worker thread; it encodes the answer there, so a large answer
  // never holds up the event loop, and posts only the text back here by number. An answer put
  // ahead (the picture the user waits for) passes the flag answers and thumbnail bytes queued there.
  Responder responder{Responder::RankedDeliver([pending = bridge->pending_, id](Answer answer, bool ahead) {
    post_to_main_loop([pending, id, text = encode_answer(answer)] { pending->finish(id, text); },
                      ahead ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT);
  })};
  if (!jsc_value_is_string(message)) {
    responder.reject("invalid call: the bridge posts JSON text");
    return TRUE;
  }
  ParsedCall parsed = parse_call(take_string(jsc_value_to_string(message)));
  if (!parsed.call) {
    responder.reject(std::move(parsed.error));
    return TRUE;
  }
  bridge->sink_(std::move(*parsed.call), std::move(responder));
  return TRUE;
}

void Bridge::emit(const std::string& event, const nlohmann::json& payload) {
  if (!view_) return;
  // The job holds its own reference, so it stays valid whatever happens to this bridge meanwhile.
  std::shared_ptr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(view_)), GObjectUnref{});
  post_to_main_loop([view = std::move(view), script = event_script(event, payload)] {
    webkit_web_view_evaluate_javascript(view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace tovrel::shell
