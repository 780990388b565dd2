#include "orvane/engine/sync.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "orvane/engine/download.hpp"
#include "orvane/engine/install.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/engine/version.hpp"

namespace orvane {
namespace fs = std::filesystem;
namespace {

struct StagedFile {
  const sync_op::Download* op;
  fs::path path;
};

PatchError refusal(std::string_view what, std::string_view value) {
  return PatchError(GeneralError{std::string(what) + std::string(value), std::nullopt});
}

// A path made only of "." steps names the install folder itself, not a file inside it.
bool names_something_inside(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") return true;
    start = end + 1;
  }
  return false;
}

bool is_safe_install_path(std::string_view text) {
  return is_safe_relative_path(text) && names_something_inside(text);
}

// Every manifest text that becomes a path is checked before anything is touched.
Result<void> check_manifest_paths(const Manifest& manifest) {
  constexpr std::string_view kUnsafePath = "unsafe path in manifest: ";
  for (const FileEntry& entry : manifest.files) {
    if (!is_safe_install_path(entry.path)) return std::unexpected(refusal(kUnsafePath, entry.path));
    if (!is_safe_file_name(entry.sha256)) {
      return std::unexpected(refusal("unsafe staging name in manifest: ", entry.sha256));
    }
  }
  for (const std::string& removed : manifest.removed) {
    if (!is_safe_install_path(removed)) return std::unexpected(refusal(kUnsafePath, removed));
  }
  if (!is_safe_install_path(manifest.realm.path)) {
    return std::unexpected(refusal(kUnsafePath, manifest.realm.path));
  }
  return {};
}

Result<std::vector<StagedFile>> download_all(ContentSource& source, const SyncPlan& plan,
                                             const SyncOptions& options, const SyncProgressFn& progress,
                                             SyncReport& report) {
  std::vector<StagedFile> staged;
  const ByteProgressFn ignore_hashing = [](std::uint64_t, std::uint64_t) {};
  for (const SyncOp& op : plan.ops) {
    const auto* download = std::get_if<sync_op::Download>(&op);
    if (download == nullptr) continue;
    const ByteProgressFn on_bytes = [&](std::uint64_t done, std::uint64_t total) {
      if (progress) progress(*download, done, total);
    };
    ORVANE_ASSIGN_OR_RETURN(DownloadResult result,
                            download_file(source, download->url, download->sha256, download->size,
                                          options.staging_dir, on_bytes, ignore_hashing));
    report.bytes += result.fetched;
    staged.push_back(StagedFile{download, std::move(result.path)});
  }
  return staged;
}

}  // namespace

Result<SyncReport> patch_sync(ContentSource& source, const Manifest& manifest, GameProbe& probe,
                              LocalState& state, const SyncOptions& options, const SyncProgressFn& progress) {
  // 1. Launcher gate, before everything else.
  if (!launcher_version_ok(manifest, options.launcher_version)) {
    return std::unexpected(PatchError(patch_error::LauncherTooOld{manifest.min_launcher_version,
                                                                  options.launcher_version}));
  }
  // 2. Version comparison.
  SyncReport report;
  report.version = manifest.version;
  if (manifest.version < state.current_version) {
    return std::unexpected(PatchError(patch_error::RollbackBlocked{manifest.version, state.current_version}));
  }
  if (manifest.version == state.current_version && !options.force) return report;

  // 3. Path check. 4. Plan.
  ORVANE_TRY(check_manifest_paths(manifest));
  ORVANE_ASSIGN_OR_RETURN(const SyncPlan plan, plan_sync(manifest, state, options.install_dir, options.force));
  for (const SyncOp& op : plan.ops) {
    if (std::holds_alternative<sync_op::Skip>(op)) ++report.skipped;
  }

  // 5. Downloads, one at a time, in plan order.
  ORVANE_ASSIGN_OR_RETURN(const std::vector<StagedFile> staged,
                          download_all(source, plan, options, progress, report));

  // 6. Exactly one probe, before anything in the install folder changes.
  if (probe.is_running()) return std::unexpected(PatchError(patch_error::GameRunning{}));

  // 7. Installs. 8. Removals.
  std::vector<AppliedRename> renames;
  for (const StagedFile& file : staged) {
    ORVANE_ASSIGN_OR_RETURN(AppliedRename applied,
                            install_with_backup(options.install_dir, file.op->path, file.path));
    renames.push_back(std::move(applied));
    ++report.applied;
  }
  for (const SyncOp& op : plan.ops) {
    const auto* removal = std::get_if<sync_op::Delete>(&op);
    if (removal == nullptr) continue;
    ORVANE_ASSIGN_OR_RETURN(AppliedRename applied, delete_with_backup(options.install_dir, removal->path));
    renames.push_back(std::move(applied));
    ++report.deleted;
  }

  // 9. Realm list. 10. Commit.
  ORVANE_ASSIGN_OR_RETURN(report.realmlist_changed, write_realmlist(options.install_dir, manifest.realm));
  ORVANE_TRY(commit_state(state, manifest, options.install_dir, renames, options.state_path));

  // 11. Clean-up never fails the pass.
  for (const StagedFile& file : staged) {
    std::error_code ec;
    fs::remove(file.path, ec);
  }
  return report;
}

}  // namespace orvane
