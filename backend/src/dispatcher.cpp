#include "orvane/backend/dispatcher.hpp"

#include <exception>
#include <string>

#include "orvane/backend/commands.hpp"
#include "orvane/backend/payloads.hpp"
#include "orvane/backend/sync_job.hpp"
#include "orvane/backend/watchers.hpp"
#include "orvane/json/value.hpp"

namespace orvane {
namespace {

// The arguments of one call, decoded one named text at a time, as the page's bridge does.
class CallArgs {
 public:
  CallArgs(std::string_view command, std::string_view args_json) : command_(command) {
    if (args_json.empty()) args_json = "{}";
    auto parsed = parse_json_value(args_json);
    if (parsed)
      args_ = std::move(*parsed);
    else
      parse_error_ = parsed.error().text();
  }

  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const {
    auto fail = [&](std::string_view why) {
      return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                             "`: " + std::string(why));
    };
    if (parse_error_) return fail(*parse_error_);
    if (args_.as_object() == nullptr) return fail(invalid_type_text(args_, "a map"));
    const JsonValue* value = args_.find(key);
    if (value == nullptr) return fail("command " + std::string(command_) + " missing required key " + std::string(key));
    if (value->as_string() == nullptr) return fail(invalid_type_text(*value, "a string"));
    return *value->as_string();
  }

 private:
  std::string_view command_;
  JsonValue args_;
  std::optional<std::string> parse_error_;
};

CommandResult run_set_config(AppState& app, std::string_view args_json) {
  const CallArgs args("set_config", args_json);
  ORVANE_ASSIGN_OR_RETURN(std::string install_path, args.text("installPath"));
  ORVANE_ASSIGN_OR_RETURN(std::string origin, args.text("origin"));
  ORVANE_TRY(set_config(app, std::move(install_path), std::move(origin)));
  return "null";
}

CommandResult run_check(const AppState& app) {
  ORVANE_ASSIGN_OR_RETURN(const CheckStatus status, check(app));
  return check_status_json(status);
}

CommandResult run_launch_game(const AppState& app) {
  ORVANE_ASSIGN_OR_RETURN(const std::uint32_t pid, launch_game(app));
  return std::to_string(pid);
}

CommandResult run_sync_command(AppState& app, EventSink& events) {
  ORVANE_TRY(run_sync(app, events));
  return "null";
}

std::optional<CommandResult> dispatch(AppState& app, EventSink& events, std::string_view name,
                                      std::string_view args_json) {
  if (name == "get_config") return serialize_launcher_config(get_config(app));
  if (name == "set_config") return run_set_config(app, args_json);
  if (name == "check") return run_check(app);
  if (name == "run_sync") return run_sync_command(app, events);
  if (name == "launch_game") return run_launch_game(app);
  if (name == "start_watchers") {
    start_watchers(app);
    return "null";
  }
  if (name == "heal_state") return heal_status_json(heal_state(app));
  return std::nullopt;
}

}  // namespace

std::optional<CommandResult> invoke_handler(AppState& app, EventSink& events, std::string_view name,
                                            std::string_view args_json) {
  // The bridge is a boundary: nothing thrown below may reach the window shell.
  try {
    return dispatch(app, events, name, args_json);
  } catch (const std::exception& e) {
    return CommandResult(std::unexpected("command `" + std::string(name) + "` failed: " + e.what()));
  } catch (...) {
    return CommandResult(std::unexpected("command `" + std::string(name) + "` failed"));
  }
}

CommandWorker::CommandWorker(AppState& app, EventSink& events)
    : app_(app), events_(events), thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CommandWorker::submit(std::string name, std::string args_json,
                           std::function<void(std::optional<CommandResult>)> done) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Call{std::move(name), std::move(args_json), std::move(done)});
  }
  wake_.notify_one();
}

void CommandWorker::run() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and every submitted call has run
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    auto result = invoke_handler(app_, events_, call.name, call.args_json);
    if (call.done) {
      try {
        call.done(std::move(result));
      } catch (...) {
        // The answer could not be delivered; the next call still runs.
      }
    }
  }
}

}  // namespace orvane
