#pragma once
// The page bridge's protocol: which documents and addresses the page may use, the calls it posts,
// the table of calls still owed an answer, and the scripts that carry answers and events back.
// The web view's own glue (webkit_page.hpp) feeds it messages and runs its scripts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "orvane/backend/dispatcher.hpp"
#include "orvane/backend/events.hpp"

namespace orvane::shell {

// The page is served from memory under this scheme; nothing is read from disk to show it.
inline constexpr char kPageScheme[] = "orvane";
// The built-in page's own address: the only document the window shows and the only one served.
inline constexpr char kPageAddress[] = "orvane://app/index.html";

// The native message handler's name (window.webkit.messageHandlers.<name>). The shell offers it
// only in a script world of its own, never in the page's world or in any frame's.
inline constexpr char kMessageHandlerName[] = "orvane";

// True only for the built-in page's own address, byte for byte: every other navigation is refused.
[[nodiscard]] bool is_page_address(std::string_view uri);

// One call as the page posts it: {"id": <integer>, "name": <text>, "args": <JSON text of the arguments>}.
struct PageCall {
  std::int64_t id = 0;
  std::string name;
  std::string args_json;
};

// The call in `message_json`, or nullopt when the message is not one: the id must be an integer
// from 0 to 2^53 - 1 (what a page number holds exactly), the name and the arguments texts.
[[nodiscard]] std::optional<PageCall> parse_page_call(std::string_view message_json);

// `text` as a double-quoted script string literal. JSON reaches the page only this way and
// is parsed there with JSON.parse, so an answer or payload is data and never script.
[[nodiscard]] std::string script_string_literal(std::string_view text);
[[nodiscard]] std::string answer_script(std::int64_t call_id, bool ok, std::string_view json);
[[nodiscard]] std::string event_script(std::string_view event, std::string_view payload_json);
// The answer to call `call_id` of command `name`: a result fulfils it, an error text or an unknown
// name (nullopt) rejects it with a JSON string.
[[nodiscard]] std::string call_answer_script(std::int64_t call_id, std::string_view name,
                                             const std::optional<CommandResult>& result);

// Carries work to the main thread, from any thread. It must stay usable for as long as anything
// it was handed can still run.
class MainThread {
 public:
  virtual void post(std::function<void()> task) = 0;

 protected:
  ~MainThread() = default;
};

// The page's web view as the bridge sees it. Main thread only.
class PageView {
 public:
  // Runs `script` in the page's own world of the top document the view shows now.
  virtual void run_script(const std::string& script) = 0;

 protected:
  ~PageView() = default;
};

class PageBridge final : public EventSink {
 public:
  explicit PageBridge(MainThread& main);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Main thread. Calls from `view` go to `worker`; both must outlive their use here (detach ends it).
  void attach(PageView& view, CommandWorker& worker);
  // Main thread. Nothing reaches the view after this (it is going away).
  void detach();

  // Main thread: the view's top frame now shows a new document, loaded from the built-in page's
  // address when `is_page`. Answers owed to the calls of the one before are dropped, so they can
  // never settle a call of the new one. A later change of its address without a new document
  // (the history API) changes nothing here.
  void document_changed(bool is_page);
  // Main thread: one message from the script interface of the view's top document. Anything
  // while that document is not the built-in page, anything but a call, and a call whose id is
  // still owed an answer are dropped unanswered.
  void receive(std::string_view message_json);

  // Any thread: the event goes to the page.
  void emit(std::string_view event, std::string payload_json) override;

 private:
  // Touched on the main thread only; shared with the tasks on their way there.
  struct Page {
    PageView* view = nullptr;
    std::uint64_t document = 0;             // counts the documents the view has shown
    bool is_page = false;                   // the current one was loaded from the built-in page's address
    std::unordered_set<std::int64_t> owed;  // calls of the current document not yet answered
  };

  MainThread& main_;
  std::shared_ptr<Page> page_;
  CommandWorker* worker_ = nullptr;  // set by attach, main thread only
};

}  // namespace orvane::shell
