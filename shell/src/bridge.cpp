#include "bridge.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "orvane/backend/sync_job.hpp"

namespace orvane::shell {
namespace {

constexpr std::string_view kInterfaceScript = R"JS((() => {
  "use strict";
  if (window.__orvane) return;
  const pending = new Map();
  const listeners = new Map();
  // Ids start at a random point so that an answer still on its way to a page that has since been
  // reloaded matches no call of the new page.
  let nextId = Math.floor(Math.random() * 2 ** 40) + 1;
  const api = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          window.webkit.messageHandlers.orvane.postMessage({ id, name: String(name), args: args === undefined ? {} : args });
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, callback) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      const entry = { callback };
      listeners.get(name).push(entry);
      return () => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(entry);
        if (at >= 0) list.splice(at, 1);
      };
    },
  };
  Object.defineProperty(api, "__answer", {
    value(id, ok, json) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      const value = JSON.parse(json);
      if (ok) call.resolve(value); else call.reject(value);
    },
  });
  Object.defineProperty(api, "__event", {
    value(event, json) {
      const list = listeners.get(event);
      if (!list) return;
      const payload = JSON.parse(json);
      for (const { callback } of list.slice()) {
        try { callback(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__orvane", { value: Object.freeze(api) });
})();
)JS";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using JsValue = std::unique_ptr<JSCValue, ObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

JsValue property(JSCValue* object, const char* name) { return JsValue(jsc_value_object_get_property(object, name)); }

// Largest integer a page number holds exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;


}  // namespace

std::string_view page_interface_script() { return kInterfaceScript; }

std::string script_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 and U+2029 end a line in older script grammars; keep them escaped.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string answer_script(std::int64_t call_id, bool ok, std::string_view json) {
  return "window.__orvane&&window.__orvane.__answer(" + std::to_string(call_id) + (ok ? ",true," : ",false,") +
         script_string_literal(json) + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__orvane&&window.__orvane.__event(" + script_string_literal(event) + "," +
         script_string_literal(payload_json) + ");";
}

PageBridge::PageBridge() : pages_(std::make_shared<Pages>()) {}

void PageBridge::attach(WebKitWebView* view, WebKitUserContentManager* manager, CommandWorker& worker) {
  worker_ = &worker;
  pages_->views.push_back(view);
  WebKitUserScript* script =
      webkit_user_script_new(kInterfaceScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::orvane", G_CALLBACK(&PageBridge::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kMessageHandlerName);
}

void PageBridge::detach_all() { pages_->views.clear(); }

void PageBridge::emit(std::string_view event, std::string payload_json) {
  post_to_pages(pages_, event_script(event, payload_json));
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  // JSC values belong to the main thread: copy the call into plain strings here.
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  JsValue id = property(message, "id");
  JsValue name = property(message, "name");
  JsValue args = property(message, "args");
  if (!jsc_value_is_number(id.get()) || !jsc_value_is_string(name.get())) return;
  const double id_number = jsc_value_to_double(id.get());
  if (!(id_number >= 0 && id_number <= kMaxSafeInteger) || std::floor(id_number) != id_number) return;

  auto* bridge = static_cast<PageBridge*>(self);
  Call call;
  call.id = static_cast<std::int64_t>(id_number);
  call.name = GString(jsc_value_to_string(name.get())).get();
  if (jsc_value_is_object(args.get())) {
    GString json(jsc_value_to_json(args.get(), 0));
    call.args_json = json ? json.get() : "{}";
  } else {
    call.args_json = "{}";
  }
  bridge->dispatch(std::move(call));
}

void PageBridge::dispatch(Call call) {
  if (worker_ == nullptr) return;
  std::shared_ptr<Pages> pages = pages_;
  const std::int64_t id = call.id;
  std::string name = call.name;
  worker_->submit(std::move(call.name), std::move(call.args_json),
                  [pages = std::move(pages), id, name = std::move(name)](std::optional<CommandResult> result) {
                    std::string script;
                    if (!result) {
                      script = answer_script(id, false, json_string("unknown command `" + name + "`"));
                    } else if (result->has_value()) {
                      script = answer_script(id, true, **result);
                    } else {
                      script = answer_script(id, false, json_string(result->error()));
                    }
                    post_to_pages(pages, std::move(script));
                  });
}

void PageBridge::post_to_pages(const std::shared_ptr<Pages>& pages, std::string script) {
  struct ScriptJob {
    std::shared_ptr<Pages> pages;  // keeps the target list alive until the script has run
    std::string script;
  };
  auto job = std::make_unique<ScriptJob>(ScriptJob{pages, std::move(script)});
  // GLib owns the job from here and frees it through the destroy notify.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* job = static_cast<const ScriptJob*>(data);
        for (WebKitWebView* view : job->pages->views) {
          webkit_web_view_evaluate_javascript(view, job->script.data(), static_cast<gssize>(job->script.size()),
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      job.release(), [](gpointer data) { delete static_cast<ScriptJob*>(data); });
}

}  // namespace orvane::shell
