#pragma once
// An EventSink that keeps every event in order, for tests of the sync job.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/backend/events.hpp"

namespace orvane::test {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

class RecordingSink final : public EventSink {
 public:
  // Runs on the emitting thread before the event is stored (e.g. to hold a sync mid-way).
  std::function<void(const Event&)> on_emit;

  void emit(std::string_view event, std::string payload_json) override {
    Event recorded{std::string(event), std::move(payload_json)};
    if (on_emit) on_emit(recorded);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(recorded));
    changed_.notify_all();
  }

  // Waits for "sync-done" or "sync-error"; false after `timeout`.
  bool wait_for_final(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return final_count_locked() > 0; });
  }

  // Waits for `count` final events in all.
  bool wait_for_finals(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return final_count_locked() >= count; });
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& event : events())
      if (event.name == name) out.push_back(event);
    return out;
  }

  // The event names in order, with runs of one name folded into one entry.
  std::vector<std::string> name_runs() const {
    std::vector<std::string> runs;
    for (auto& event : events())
      if (runs.empty() || runs.back() != event.name) runs.push_back(event.name);
    return runs;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::size_t final_count_locked() const {
    std::size_t n = 0;
    for (auto& event : events_) n += event.name == "sync-done" || event.name == "sync-error";
    return n;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace orvane::test
