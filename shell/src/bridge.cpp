#include "bridge.hpp"

#include <cstdio>
#include <utility>

#include "orvane/json/value.hpp"
#include "orvane/json/writer.hpp"

namespace orvane::shell {
namespace {

// Largest integer a page number holds exactly.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;

}  // namespace

bool is_page_address(std::string_view uri) { return uri == kPageAddress; }

std::optional<PageCall> parse_page_call(std::string_view message_json) {
  auto message = parse_json_value(message_json);
  if (!message || message->as_object() == nullptr) return std::nullopt;
  const JsonValue* id = message->find("id");
  const JsonValue* name = message->find("name");
  const JsonValue* args = message->find("args");
  if (id == nullptr || name == nullptr || args == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> id_number = id->as_u64();
  if (!id_number || *id_number > kMaxSafeInteger || !name->as_string() || !args->as_string()) return std::nullopt;
  return PageCall{static_cast<std::int64_t>(*id_number), *name->as_string(), *args->as_string()};
}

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

std::string call_answer_script(std::int64_t call_id, std::string_view name,
                               const std::optional<CommandResult>& result) {
  if (!result) return answer_script(call_id, false, json_string("unknown command `" + std::string(name) + "`"));
  if (result->has_value()) return answer_script(call_id, true, **result);
  return answer_script(call_id, false, json_string(result->error()));
}

PageBridge::PageBridge(MainThread& main) : main_(main), page_(std::make_shared<Page>()) {}

void PageBridge::attach(PageView& view, CommandWorker& worker) {
  page_->view = &view;
  worker_ = &worker;
}

void PageBridge::detach() {
  page_->view = nullptr;
  page_->owed.clear();
  worker_ = nullptr;
}

void PageBridge::document_changed(bool is_page) {
  ++page_->document;
  page_->is_page = is_page;
  page_->owed.clear();
}

void PageBridge::receive(std::string_view message_json) {
  if (worker_ == nullptr || !page_->is_page) return;
  std::optional<PageCall> call = parse_page_call(message_json);
  if (!call || !page_->owed.insert(call->id).second) return;

  const std::uint64_t document = page_->document;
  std::string name = call->name;
  worker_->submit(std::move(call->name), std::move(call->args_json),
                  [&main = main_, page = page_, document, id = call->id,
                   name = std::move(name)](std::optional<CommandResult> result) {
                    std::string script = call_answer_script(id, name, result);
                    main.post([page, document, id, script = std::move(script)] {
                      if (page->view == nullptr || page->document != document || page->owed.erase(id) == 0) return;
                      page->view->run_script(script);
                    });
                  });
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
  main_.post([page = page_, script = event_script(event, payload_json)] {
    if (page->view != nullptr) page->view->run_script(script);
  });
}

}  // namespace orvane::shell
