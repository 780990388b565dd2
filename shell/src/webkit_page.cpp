#include "webkit_page.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "page_assets.hpp"

namespace orvane::shell {
namespace {

// The script world that alone holds the native message handler. Only the relay below runs in it,
// and only in the top frame: no frame and no script of the page can post to the handler.
constexpr char kBridgeWorld[] = "orvane";

// Runs in that world at the start of each top-frame document, called with the handler's name and
// the script interface: runs the interface in the page's own world through a script element,
// hears the calls it dispatches on that element and posts them to the handler. The element is
// removed at once; only the interface holds it.
constexpr std::string_view kRelay = R"(((handlerName, interfaceSource) => {
  "use strict";
  const handler = window.webkit.messageHandlers[handlerName];
  const script = document.createElement("script");
  script.addEventListener("orvane-call", (event) => {
    if (typeof event.detail === "string") handler.postMessage(JSON.parse(event.detail));
  });
  script.textContent = interfaceSource;
  document.documentElement.appendChild(script);
  script.remove();
}))";

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// Only the editing entries of a text field survive; everything that navigates, reloads, opens or
// saves is taken out, so a right click can never move the view off the page.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return true;
    default: return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    if (webkit_context_menu_item_is_separator(item) ||
        !is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // TRUE: no menu at all when nothing is left.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The launcher prints nothing: window.print() gets no dialog.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_page_address(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;  // the page's own responses keep WebKit's handling
  }
}

// One view's tie to the bridge; owned by the view and freed with it.
class WebKitPage final : public PageView {
 public:
  WebKitPage(WebKitWebView* view, PageBridge& bridge)
      : view_(view),
        bridge_(bridge),
        manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)))) {}
  ~WebKitPage() {
    g_signal_handlers_disconnect_by_data(manager_, this);
    g_object_unref(manager_);
  }
  WebKitPage(const WebKitPage&) = delete;
  WebKitPage& operator=(const WebKitPage&) = delete;

  void connect(CommandWorker& worker) {
    const std::string relay = std::string(kRelay) + "(" + script_string_literal(kMessageHandlerName) + "," +
                              script_string_literal(page_interface_script()) + ");";
    WebKitUserScript* user_script =
        webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, user_script);
    webkit_user_script_unref(user_script);
    const std::string signal = std::string("script-message-received::") + kMessageHandlerName;
    g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&WebKitPage::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_in_world(manager_, kMessageHandlerName, kBridgeWorld);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view_, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitPage::on_load_changed), this);
    g_signal_connect(view_, "destroy", G_CALLBACK(&WebKitPage::on_destroy), this);
    // Nothing dragged onto the window reaches the page: WebKit would open a dropped file or link.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    bridge_.attach(*this, worker);
  }

  void run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  // Only the relay posts here, so the message is from the top document's script interface.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* page = static_cast<WebKitPage*>(self);
    GText json(jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0));
    if (json == nullptr) return;
    try {
      page->bridge_.receive(json.get());
    } catch (...) {
      // A call that cannot even be queued (out of memory) goes unanswered; the window goes on.
    }
  }

  // The address a document commits with is where it was loaded from; the history API may change
  // the view's address later, but never the document.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<WebKitPage*>(self)->bridge_.document_changed(uri != nullptr && is_page_address(uri));
  }

  static void on_destroy(GtkWidget*, gpointer self) { static_cast<WebKitPage*>(self)->bridge_.detach(); }

  WebKitWebView* view_;  // owns this object
  PageBridge& bridge_;
  WebKitUserContentManager* manager_;  // one reference held
};

}  // namespace

void GlibMainThread::post(std::function<void()> task) {
  using Task = std::function<void()>;
  auto owned = std::make_unique<Task>(std::move(task));
  // GLib owns the task from here and frees it through the destroy notify.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Task*>(data))();
        } catch (...) {
          // A task that cannot finish (out of memory) loses its answer or event; the loop goes on.
        }
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<Task*>(data); });
}

void close_remote_inspector() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void attach_page(WebKitWebView* view, PageBridge& bridge, CommandWorker& worker) {
  auto owned = std::make_unique<WebKitPage>(view, bridge);
  WebKitPage* page = owned.get();
  g_object_set_data_full(G_OBJECT(view), "orvane-page", owned.release(),
                         [](gpointer data) { delete static_cast<WebKitPage*>(data); });
  page->connect(worker);
}

}  // namespace orvane::shell
