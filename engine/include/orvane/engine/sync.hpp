#pragma once
// The sync pass.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "orvane/engine/error.hpp"
#include "orvane/engine/install_lock.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/source.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/platform/game_probe.hpp"

namespace orvane {

namespace sync_op {
// One file the pass downloads: its manifest path, its URL, digest and size.
struct Download {
  std::string path;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const Download&) const = default;
};
}  // namespace sync_op

struct SyncOptions {
  std::filesystem::path install_dir;
  std::filesystem::path staging_dir;  // made at the first download
  std::filesystem::path state_path;   // "state.json"
  std::string launcher_version;       // checked against the manifest's minimum
  // Repair: the installed release is applied again, and every file of the right size is hashed
  // instead of trusting its stored record.
  bool force = false;
};

struct SyncReport {
  std::uint64_t applied = 0;       // files installed
  std::uint64_t skipped = 0;       // files already current
  std::uint64_t deleted = 0;       // removed paths moved aside
  std::uint64_t bytes = 0;         // the downloads' `fetched`, added up
  std::uint64_t version = 0;       // the manifest's release
  bool realmlist_changed = false;  // write_realmlist rewrote the file
  bool operator==(const SyncReport&) const = default;
};

// (the download, bytes in its partial file, its size) after each written block, on the caller's
// thread; an empty function is not called.
using SyncProgressFn = std::function<void(const sync_op::Download& op, std::uint64_t done, std::uint64_t total)>;

// Brings the install folder to `manifest`.
//  Gates:    the launcher version gate (LauncherTooOld); an older release is refused
//            (RollbackBlocked) and the installed one ends the pass at once, only `version` set in
//            the report, unless `force`.
//  Checks:   every manifest path and digest (Other: an unsafe path, one inside the staging
//            folder, two files entries naming one file with different content, a realm path
//            naming a listed file); then the files are planned.
//  Changes:  the downloads; one probe (GameRunning); the installs, the removals, the realm list
//            and the commit, which updates `state` and saves it; then the used staged files are
//            deleted.
//  Failure:  the first step's error; nothing is rolled back, and the next pass re-plans.
[[nodiscard]] Result<SyncReport> patch_sync(ContentSource& source, const Manifest& manifest, GameProbe& probe,
                                            LocalState& state, const SyncOptions& options,
                                            const SyncProgressFn& progress);
// The same, holding `lock` on the install folder from the pass's first step there on: it is taken
// right after the path check (the install folder made first when missing), before anything there
// is read or written, and left held for the caller. The form above holds a lock of its own for the
// pass. Another job holding the folder fails the pass with Io carrying InstallFolderBusy.
[[nodiscard]] Result<SyncReport> patch_sync(ContentSource& source, const Manifest& manifest, GameProbe& probe,
                                            LocalState& state, const SyncOptions& options,
                                            const SyncProgressFn& progress, InstallLock& lock);

}  // namespace orvane
