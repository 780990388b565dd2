#pragma once
// The page bridge: the script interface injected into the page, calls from the page to the
// command worker, and answers and events back to the page on the main thread.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/backend/dispatcher.hpp"
#include "orvane/backend/events.hpp"

namespace orvane::shell {

// The name under which the page posts its calls (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageHandlerName = "orvane";

// The script run at document start. It offers window.__orvane.invoke(name, args), a promise
// that resolves with the JSON result or rejects with the error text, and
// window.__orvane.listen(event, callback).
[[nodiscard]] std::string_view page_interface_script();

// `text` as a double-quoted script string literal. JSON reaches the page only this way and
// is parsed there with JSON.parse, so an answer or payload is data and never script.
[[nodiscard]] std::string script_string_literal(std::string_view text);
[[nodiscard]] std::string answer_script(std::int64_t call_id, bool ok, std::string_view json);
[[nodiscard]] std::string event_script(std::string_view event, std::string_view payload_json);

class PageBridge final : public EventSink {
 public:
  PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Main thread. Calls from `view`'s page go to `worker`, which must outlive the bridge's use.
  void attach(WebKitWebView* view, WebKitUserContentManager* manager, CommandWorker& worker);
  // Main thread. Nothing reaches a page after this (its window is going away).
  void detach_all();

  // Any thread: every event goes to every attached page.
  void emit(std::string_view event, std::string payload_json) override;

 private:
  // The attached views; read and changed on the main thread only.
  struct Pages {
    std::vector<WebKitWebView*> views;
  };
  struct Call {
    std::int64_t id = 0;
    std::string name;
    std::string args_json;
  };

  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  void dispatch(Call call);
  // Any thread: runs `script` in every attached page on the main thread.
  static void post_to_pages(const std::shared_ptr<Pages>& pages, std::string script);

  std::shared_ptr<Pages> pages_;
  CommandWorker* worker_ = nullptr;  // set by attach, main thread only
};

}  // namespace orvane::shell
