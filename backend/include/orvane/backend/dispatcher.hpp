#pragma once
// The command dispatcher of the page's seven commands, and the worker that runs them.

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvane/backend/app_state.hpp"
#include "orvane/backend/events.hpp"

namespace orvane {

// A command's answer: compact JSON fulfils the page's call; the error text rejects it.
using CommandResult = std::expected<std::string /*compact JSON*/, std::string /*error text*/>;

// Runs the command `name` (exact, case-sensitive) with its JSON object of arguments to
// completion. nullopt: not one of the seven commands; nothing ran.
[[nodiscard]] std::optional<CommandResult> invoke_handler(AppState& app, EventSink& events, std::string_view name,
                                                          std::string_view args_json);

// One thread that runs submitted calls one at a time, in submission order, each to
// completion; `done` is called on the worker thread. The destructor finishes the calls
// already submitted, then joins.
class CommandWorker {
 public:
  CommandWorker(AppState& app, EventSink& events);
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues the call; `done` gets invoke_handler's answer.
  void submit(std::string name, std::string args_json, std::function<void(std::optional<CommandResult>)> done);

 private:
  struct Call {
    std::string name;
    std::string args_json;
    std::function<void(std::optional<CommandResult>)> done;
  };
  void run();

  AppState& app_;
  EventSink& events_;

  // Guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> queue_;
  bool stopping_ = false;

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace orvane
