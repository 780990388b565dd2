#include "orvane/backend/sync_job.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "orvane/backend/manifest_fetch.hpp"
#include "orvane/backend/payloads.hpp"
#include "orvane/engine/bootstrap.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/engine/install_lock.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/engine/version.hpp"
#include "orvane/json/writer.hpp"
#include "orvane/platform/native_path.hpp"
#include "sentinel.hpp"
#include "state_folder.hpp"
#include "sync_lock.hpp"

namespace orvane {
namespace {

// A failing sink must not end the job: the event is dropped and the job goes on.
void emit_dropping_failure(EventSink& events, std::string_view name, std::string payload) noexcept {
  try {
    events.emit(name, std::move(payload));
  } catch (...) {
  }
}

// Clears the in-process "sync running" flag when the job lets go of it.
class RunningFlagRelease {
 public:
  explicit RunningFlagRelease(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~RunningFlagRelease() { release(); }
  RunningFlagRelease(const RunningFlagRelease&) = delete;
  RunningFlagRelease& operator=(const RunningFlagRelease&) = delete;
  void release() {
    if (flag_) flag_->store(false);
    flag_.reset();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A job refused because another holds the install folder reads as any second job does.
JobError job_failure(const PatchError& error) {
  const patch_error::Io* io = error.get<patch_error::Io>();
  if (io != nullptr && is_install_folder_busy(io->error)) return JobError::already_running();
  return patch_error_text(error);
}

// Deletes the client's cache folder `Cache/WDB` through the install folder's handle: a link on
// the way is never followed, and a link named `WDB` goes as itself. Best effort.
void remove_client_cache(const std::filesystem::path& install_dir) {
  InstallFolder install(install_dir);
  if (auto wdb = install.locate("Cache/WDB")) (void)wdb->folder.remove_tree(wdb->name);
}

// A job's bootstrap step: the client installed from `bootstrap` when its sentinel is missing,
// else the staged files of a bootstrap stopped before its clean-up removed.
std::expected<void, JobError> bootstrap_step(EventSink& events, std::string_view origin, const Bootstrap& bootstrap,
                                             const std::filesystem::path& install_dir,
                                             const std::filesystem::path& staging_dir,
                                             const std::filesystem::path& state_path, InstallLock& install_lock) {
  if (!needs_bootstrap(install_dir, bootstrap.sentinel)) {
    // A bootstrap that completed but was stopped before its clean-up left its staged files. The
    // folder is there (the sentinel is): locking it creates nothing.
    if (auto held = install_lock.hold(/*create=*/false); !held) {
      if (is_install_folder_busy(held.error())) return std::unexpected(JobError::already_running());
    } else {
      remove_staged_bootstrap(bootstrap, staging_dir);
    }
    return {};
  }
  if (auto held = install_lock.hold(/*create=*/true); !held) return std::unexpected(job_failure(held.error()));
  // Every extracted file must be checked against the manifest, by this pass or, should the
  // bootstrap or the pass stop half-way, by a later one: the state says so on disk before the
  // archive writes anything, since a later job that finds the sentinel skips the bootstrap.
  LocalState unchecked;
  unchecked.install_path = install_dir;
  if (auto saved = save_state(unchecked, state_path); !saved) return std::unexpected(patch_error_text(saved.error()));
  const auto source = make_source(origin);
  const BootstrapProgressFn progress = [&events](BootstrapPhase phase, std::uint64_t done, std::uint64_t total) {
    emit_bootstrap_progress(events, phase, done, total);
  };
  if (auto done = run_bootstrap(*source, bootstrap, install_dir, staging_dir, progress); !done)
    return std::unexpected(patch_error_text(done.error()));
  return {};
}

}  // namespace

double progress_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0.0;
  // Divide first, then scale: 1 of 3 must give 33.33333333333333.
  return static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

std::string_view bootstrap_phase_name(BootstrapPhase phase) {
  switch (phase) {
    case BootstrapPhase::Download: return "download";
    case BootstrapPhase::Verify: return "verify";
    case BootstrapPhase::Unpack: break;
  }
  return "unpack";
}

void emit_bootstrap_progress(EventSink& events, BootstrapPhase phase, std::uint64_t done, std::uint64_t total) {
  emit_dropping_failure(events, "bootstrap-progress", bootstrap_progress_json(phase, done, total));
}

void emit_sync_progress(EventSink& events, const sync_op::Download& op, std::uint64_t done, std::uint64_t total) {
  emit_dropping_failure(events, "sync-progress", sync_progress_json(op.path, done, total));
}

std::expected<SyncReport, JobError> sync_worker(EventSink& events, const LauncherConfig& config,
                                                std::string_view trusted_key) {
  // The one manifest of this job, used by the bootstrap and the sync pass alike.
  ORVANE_ASSIGN_OR_RETURN(const Manifest manifest, fetch_manifest(config.origin, trusted_key));

  // The install folder; a sentinel outside it is refused before anything is touched.
  const std::filesystem::path install_dir = native_path(config.install_path);
  const std::filesystem::path staging_dir = install_dir / ".staging";
  if (manifest.bootstrap && !check_sentinel(manifest.bootstrap->sentinel))
    return std::unexpected(unsafe_sentinel_text(manifest.bootstrap->sentinel));

  // One job at a time on this data folder's "state.json", whichever launcher runs it. The lock
  // lives beside "state.json": nothing in the install folder is created before the engine itself
  // needs it.
  const std::filesystem::path state_path = data_dir() / "state.json";
  ORVANE_ASSIGN_OR_RETURN(const LockFile lock, acquire_sync_lock(state_path.parent_path()));
  // And one job at a time on the install folder, whichever data folder it has: held from the
  // first step there (the bootstrap's, or the pass's after its gates) to the end of the job.
  InstallLock install_lock(install_dir);

  if (manifest.bootstrap) {
    ORVANE_TRY(
        bootstrap_step(events, config.origin, *manifest.bootstrap, install_dir, staging_dir, state_path, install_lock));
  }

  // The local state, read only after the bootstrap.
  auto state = load_state(state_path);
  if (!state) return std::unexpected(patch_error_text(state.error()));
  if (recorded_for_other_folder(*state, install_dir)) *state = LocalState{};

  // The sync pass, on a source of its own.
  const auto source = make_source(config.origin);
  SyncOptions options;
  options.install_dir = install_dir;
  options.staging_dir = staging_dir;
  options.state_path = state_path;
  options.launcher_version = std::string(kLauncherVersion);
  options.force = false;
  const auto probe = make_platform_game_probe();
  const SyncProgressFn progress = [&events](const sync_op::Download& op, std::uint64_t done, std::uint64_t total) {
    emit_sync_progress(events, op, done, total);
  };
  auto report = patch_sync(*source, manifest, *probe, *state, options, progress, install_lock);
  if (!report) return std::unexpected(job_failure(report.error()));
  // Still under the install lock: no other job may start on the folder before the stale cache goes.
  if (report->applied != 0) remove_client_cache(install_dir);
  return *report;
}

void sync_thread_main(SyncJob job) {
  RunningFlagRelease running(std::move(job.running));
  std::string_view final_event = "sync-error";
  std::string payload;
  try {
    auto outcome = sync_worker(*job.events, job.config, job.app->trusted_key());
    if (!outcome) {
      payload = json_string(outcome.error().text());
    } else {
      // Recorded before "sync-done", so a heal_state answering it already sees the new time.
      job.app->set_last_sync(static_cast<std::uint64_t>(unix_now().value_or(0)));
      final_event = "sync-done";
      payload = sync_report_json(*outcome);
    }
  } catch (const std::exception& e) {
    // The page must never hang in its syncing state.
    payload = json_string(std::string("sync failed: ") + e.what());
  } catch (...) {
    payload = json_string("sync failed: internal error");
  }
  // The job is over: a run_sync that answers this event may start the next one.
  running.release();
  emit_dropping_failure(*job.events, final_event, std::move(payload));
}

std::expected<void, std::string> run_sync(AppState& app, EventSink& events) {
  auto running = app.sync_running_flag();
  bool idle = false;
  if (!running->compare_exchange_strong(idle, true)) return std::unexpected(std::string(kSyncAlreadyRunning));
  SyncJob job{&app, &events, app.config(), running};
  try {
    std::thread(sync_thread_main, std::move(job)).detach();
  } catch (const std::system_error& e) {
    running->store(false);
    return std::unexpected(std::string("could not start the sync: ") + e.what());
  }
  return {};
}

}  // namespace orvane
