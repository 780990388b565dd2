#pragma once
// The background sync job and its four events.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/backend/app_state.hpp"
#include "orvane/backend/events.hpp"
#include "orvane/backend/settings.hpp"
#include "orvane/engine/bootstrap.hpp"
#include "orvane/engine/sync.hpp"

namespace orvane {

// The text of a refused second sync, in this process or from another launcher.
inline constexpr std::string_view kSyncAlreadyRunning = "a sync is already running";

// Why a job did not run or failed: refused because another job holds this data folder's or the
// install folder's lock, or any other failure by its text for the page.
class JobError {
 public:
  // A failure other than the refusal; implicit, so that a step's failure text returns as it is.
  JobError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] static JobError already_running() { return JobError(std::string(kSyncAlreadyRunning), true); }

  [[nodiscard]] bool is_already_running() const { return already_running_; }
  // The text for the page: kSyncAlreadyRunning for the refusal.
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  JobError(std::string text, bool already_running) : text_(std::move(text)), already_running_(already_running) {}
  std::string text_;
  bool already_running_ = false;
};

// What run_sync hands to the sync thread, which owns it. `app` and `events` outlive the
// thread (the process's one AppState and the shell's sink).
struct SyncJob {
  AppState* app = nullptr;
  EventSink* events = nullptr;
  LauncherConfig config;
  // Held for the job's whole life; cleared before the final event goes out.
  std::shared_ptr<std::atomic<bool>> running;
};

// Copies the settings and starts one detached sync thread. Error: kSyncAlreadyRunning
// when a job of this process still runs (nothing is started then).
[[nodiscard]] std::expected<void, std::string> run_sync(AppState& app, EventSink& events);

// The thread's body: sync_worker, then either "sync-error" or (the sync time, "sync-done").
// Any exception still ends in "sync-error".
void sync_thread_main(SyncJob job);

// Fetch, optional bootstrap, state load, the sync pass and, when it applied files, the removal
// of the client's cache `Cache/WDB`, under the lock beside "state.json" and the install lock.
// Error: JobError::already_running when another job holds that lock or the install folder's.
[[nodiscard]] std::expected<SyncReport, JobError> sync_worker(EventSink& events, const LauncherConfig& config,
                                                              std::string_view trusted_key);

// Progress percent: done / total * 100 (divide first), 0 when total is 0.
[[nodiscard]] double progress_percent(std::uint64_t done, std::uint64_t total);
// The phase's name in "bootstrap-progress": "download", "verify" or "unpack".
[[nodiscard]] std::string_view bootstrap_phase_name(BootstrapPhase phase);

// Send "bootstrap-progress" / "sync-progress" with their payloads; a sink that throws is ignored.
void emit_bootstrap_progress(EventSink& events, BootstrapPhase phase, std::uint64_t done, std::uint64_t total);
void emit_sync_progress(EventSink& events, const sync_op::Download& op, std::uint64_t done, std::uint64_t total);

}  // namespace orvane
