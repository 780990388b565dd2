#pragma once
// The background sync job and its four events.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/backend/app_state.hpp"
#include "orvane/backend/events.hpp"
#include "orvane/backend/settings.hpp"
#include "orvane/engine/sync.hpp"

namespace orvane {

// The text of a refused second sync, in this process or from another launcher.
inline constexpr std::string_view kSyncAlreadyRunning = "a sync is already running";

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

// The thread's body: sync_worker, then either "sync-error" or (WDB removal when files were
// applied, the sync time, "sync-done"). Any exception still ends in "sync-error".
void sync_thread_main(SyncJob job);

// Fetch, optional bootstrap, state load and the sync pass, under the lock beside "state.json".
// Error: the text for the page (kSyncAlreadyRunning when another job holds that lock).
[[nodiscard]] std::expected<SyncReport, std::string> sync_worker(EventSink& events, const LauncherConfig& config,
                                                                 std::string_view trusted_key);

// Progress percent: done / total * 100 (divide first), 0 when total is 0.
[[nodiscard]] double progress_percent(std::uint64_t done, std::uint64_t total);
// "download" for 0, "verify" for 1, "unpack" for anything else.
[[nodiscard]] std::string_view bootstrap_phase_name(std::uint8_t phase);

// Send "bootstrap-progress" / "sync-progress" with their payloads; a sink that throws is ignored.
void emit_bootstrap_progress(EventSink& events, std::uint8_t phase, std::uint64_t done, std::uint64_t total);
void emit_sync_progress(EventSink& events, const sync_op::Download& op, std::uint64_t done, std::uint64_t total);

}  // namespace orvane
