#include "orvane/engine/sync.hpp"

#include <optional>
#include <vector>

#include "install.hpp"
#include "manifest_check.hpp"
#include "orvane/engine/download.hpp"
#include "orvane/engine/version.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/path_compare.hpp"
#include "plan.hpp"

namespace orvane {
namespace {

// The name of the staging folder when it lies directly in the install folder, else empty.
std::string staging_name_in(const SyncOptions& options) {
  std::filesystem::path staging = options.staging_dir;
  if (!staging.has_filename() && staging.has_parent_path()) staging = staging.parent_path();  // "x/.staging/"
  if (!same_folder_path(staging.parent_path(), options.install_dir)) return {};
  return native_text(staging.filename());
}

// The Download op of each file the plan fetches, in plan order; only these copy their texts.
std::vector<sync_op::Download> downloads_of(const Manifest& manifest, const PlanVerdicts& verdicts) {
  std::vector<sync_op::Download> downloads;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (verdicts.current[i]) continue;
    const FileEntry& entry = manifest.files[i];
    downloads.push_back(sync_op::Download{entry.path, entry.url, entry.sha256, entry.size});
  }
  return downloads;
}

// Each download verified into the staging folder, as the file named by its digest. The staging
// folder is opened (and made) at the first download only.
Result<void> download_all(ContentSource& source, const std::vector<sync_op::Download>& downloads,
                          const SyncOptions& options, const SyncProgressFn& progress,
                          std::optional<StagingFolder>& staging, SyncReport& report) {
  const ByteProgressFn ignore_hashing = [](std::uint64_t, std::uint64_t) {};
  for (const sync_op::Download& download : downloads) {
    if (!staging) {
      ORVANE_ASSIGN_OR_RETURN(StagingFolder opened, open_staging_folder(options.staging_dir));
      staging.emplace(std::move(opened));
    }
    const ByteProgressFn on_bytes = [&](std::uint64_t done, std::uint64_t total) {
      if (progress) progress(download, done, total);
    };
    ORVANE_ASSIGN_OR_RETURN(
        const DownloadResult result,
        download_file(source, download.url, download.sha256, download.size, *staging, on_bytes, ignore_hashing));
    report.bytes += result.fetched;
  }
  return {};
}

}  // namespace

Result<SyncReport> patch_sync(ContentSource& source, const Manifest& manifest, GameProbe& probe, LocalState& state,
                              const SyncOptions& options, const SyncProgressFn& progress) {
  InstallLock lock(options.install_dir);
  return patch_sync(source, manifest, probe, state, options, progress, lock);
}

Result<SyncReport> patch_sync(ContentSource& source, const Manifest& manifest, GameProbe& probe, LocalState& state,
                              const SyncOptions& options, const SyncProgressFn& progress, InstallLock& lock) {
  // The launcher version gate, before everything else.
  if (!launcher_version_ok(manifest, options.launcher_version)) {
    return std::unexpected(
        PatchError(patch_error::LauncherTooOld{manifest.min_launcher_version, options.launcher_version}));
  }
  // An older release is refused; the installed one is nothing to do, unless forced.
  SyncReport report;
  report.version = manifest.version;
  if (manifest.version < state.current_version) {
    return std::unexpected(PatchError(patch_error::RollbackBlocked{manifest.version, state.current_version}));
  }
  if (manifest.version == state.current_version && !options.force) return report;

  // Check every manifest path; then no other job may work on the install folder while this pass
  // does. One open install folder serves every step from here on.
  ORVANE_TRY(check_manifest_paths(manifest, staging_name_in(options)));
  ORVANE_TRY(lock.hold(/*create=*/true));
  InstallFolder install(options.install_dir);
  ORVANE_ASSIGN_OR_RETURN(const PlanVerdicts plan, plan_verdicts(manifest, state, install, options.force));
  for (const bool current : plan.current) report.skipped += current ? 1 : 0;

  // Download, one file at a time, in plan order.
  const std::vector<sync_op::Download> downloads = downloads_of(manifest, plan);
  std::optional<StagingFolder> staging;
  ORVANE_TRY(download_all(source, downloads, options, progress, staging, report));

  // Exactly one probe, before anything in the install folder changes.
  if (probe.is_running()) return std::unexpected(PatchError(patch_error::GameRunning{}));

  // Install the downloads in order, then move the removed files aside.
  std::vector<AppliedRename> renames;
  if (!downloads.empty()) {
    std::vector<StagedInstall> installs;
    installs.reserve(downloads.size());
    for (const sync_op::Download& file : downloads) installs.push_back(StagedInstall{file.path, file.sha256});
    ORVANE_TRY(install_all_with_backup(install, staging->folder, installs, renames));
    report.applied = renames.size();
  }
  for (const std::size_t removal : plan.removals) {
    ORVANE_ASSIGN_OR_RETURN(AppliedRename applied, delete_with_backup(install, manifest.removed[removal]));
    renames.push_back(std::move(applied));
    ++report.deleted;
  }

  // Write the realm list, then commit the new state.
  ORVANE_ASSIGN_OR_RETURN(report.realmlist_changed, write_realmlist(install, manifest.realm));
  ORVANE_TRY(commit_state(state, manifest, install, renames, options.state_path));

  // Delete the used staged files; this clean-up never fails the pass.
  for (const sync_op::Download& file : downloads) (void)staging->folder.remove(file.sha256);
  return report;
}

}  // namespace orvane
