#include "install.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "manifest_check.hpp"
#include "orvane/engine/clock.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/path_compare.hpp"
#include "orvane/platform/utf8.hpp"
#include "plan.hpp"
#include "slices.hpp"

namespace orvane {
namespace fs = std::filesystem;
namespace {

std::string sibling(std::string_view name, std::string_view ext) {
  std::string out(name);
  out.push_back('.');
  out.append(ext);
  return out;
}

// Moves `name` aside as its `.bak`, replacing an older `.bak`.
Result<void> move_aside(const Folder& folder, std::string_view name) {
  const std::string bak = sibling(name, "bak");
  if (folder.meta(bak)) ORVANE_TRY(folder.remove(bak));
  ORVANE_TRY(folder.rename(name, folder, bak));
  return {};
}

// The full path of the `.bak` made for `rel`, as the pass reports it.
Result<fs::path> bak_path(const InstallFolder& install, std::string_view rel) {
  ORVANE_ASSIGN_OR_RETURN(const fs::path target, join_manifest_path(install.path(), rel));
  return append_extension(target, "bak");
}

// The metadata of the client file at `rel`, which must be the file itself, not a link.
Result<FileMeta> meta_of(InstallFolder& install, std::string_view rel) {
  ORVANE_ASSIGN_OR_RETURN(const InstallFolder::Entry at, install.locate(rel));
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, at.folder.meta(at.name));
  if (meta.is_link) return std::unexpected(PatchError(link_refusal(rel)));
  return meta;
}

// Records the file into `out`, reusing its storage: the commit of an unchanged install
// rewrites every record, and must not allocate for each.
void record_into(const FileMeta& meta, std::string_view sha256, FileState& out) {
  const RecordedTime time = recorded_time_from_ticks(meta.write_ticks);
  out.sha256.assign(sha256);
  out.size = meta.size;
  out.mtime = time.mtime;
  out.mtime_nanos = time.mtime_nanos;
}

// Steps 1 to 4 of an install: the target's folders made, the staged file copied to a new
// "<name>.new" and flushed to the device. Whatever was left at that name (a link, a name of
// another file) goes first, so nothing is written through it.
Result<void> make_flushed_copy(InstallFolder& install, std::string_view rel, File& staged) {
  ORVANE_ASSIGN_OR_RETURN(const InstallFolder::Entry at, install.locate_creating(rel));
  ORVANE_ASSIGN_OR_RETURN(File copy, at.folder.open_write(sibling(at.name, "new"), WriteMode::Fresh));
  ORVANE_TRY(copy_file_data(staged, copy));
  // The copy must be on the device before it can take the place of the old file.
  ORVANE_TRY(copy.flush_to_disk());
  ORVANE_TRY(copy.close());
  return {};
}

struct Placed {
  AppliedRename applied;
  bool moved_folder = false;  // what went aside was a folder
};

// Steps 5 and 6: whatever is at the target goes aside (a link as itself), then the copy takes its name.
Result<Placed> put_copy_in_place(InstallFolder& install, std::string_view rel) {
  ORVANE_ASSIGN_OR_RETURN(const InstallFolder::Entry at, install.locate(rel));
  Placed placed{AppliedRename{std::string(rel), std::nullopt}};
  const auto old = at.folder.meta(at.name);
  if (old) {
    ORVANE_TRY(move_aside(at.folder, at.name));
    ORVANE_ASSIGN_OR_RETURN(placed.applied.bak, bak_path(install, rel));
  }
  ORVANE_TRY(at.folder.rename(sibling(at.name, "new"), at.folder, at.name));
  // Folders kept open below a moved folder would now lie inside its `.bak`.
  placed.moved_folder = old && old->is_directory;
  if (placed.moved_folder) install.forget_folders();
  return placed;
}

}  // namespace

fs::path append_extension(const fs::path& path, std::string_view ext) {
  fs::path::string_type name = path.native();
  name.push_back('.');
  name.append(ext.begin(), ext.end());
  return fs::path(std::move(name));
}

Result<AppliedRename> install_with_backup(InstallFolder& install, std::string_view rel, File& staged) {
  ORVANE_TRY(make_flushed_copy(install, rel, staged));
  ORVANE_ASSIGN_OR_RETURN(Placed placed, put_copy_in_place(install, rel));
  return std::move(placed.applied);
}

namespace {

// Fewer installs than this go one by one, each copied, flushed, moved aside and renamed in turn.
constexpr std::size_t kInstallsAhead = 16;
// Copies made at once: each mostly waits for its flush, so more than the cores pay off.
constexpr std::size_t kMostCopiers = 16;

// Which installs may have their copy made ahead of those before them: none that names the same
// file as one before it, as the client's file system compares names (its copy would take the
// other's place).
std::vector<bool> copies_ahead(std::span<const StagedInstall> files) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const StagedInstall& file : files) keys.push_back(file_key(file.rel));
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key_less = [&](std::size_t a, std::size_t b) { return compare_file_names(keys[a], keys[b]) < 0; };
  std::stable_sort(order.begin(), order.end(), key_less);
  std::vector<bool> ahead(files.size(), false);
  for (std::size_t k = 0; k < order.size(); ++k) {
    ahead[order[k]] = k == 0 || compare_file_names(keys[order[k]], keys[order[k - 1]]) != 0;
  }
  return ahead;
}

// Makes the flushed copies of the installs marked ahead, in their order, on a few threads of its
// own. Each copy's outcome is kept until the install asks for it; none is made past one that
// failed, nor after stop.
class CopiesAhead {
 public:
  CopiesAhead(const std::filesystem::path& install_dir, const Folder& staging, std::span<const StagedInstall> files,
              const std::vector<bool>& ahead)
      : staging_(staging), files_(files), outcomes_(files.size()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (ahead[i]) queue_.push_back(i);
    }
    const std::size_t copiers = std::min(kMostCopiers, queue_.size());
    for (std::size_t t = 0; t < copiers; ++t) {
      copiers_.emplace_back([this, install_dir] { make_copies(install_dir); });
    }
  }
  ~CopiesAhead() { stop(); }
  CopiesAhead(const CopiesAhead&) = delete;
  CopiesAhead& operator=(const CopiesAhead&) = delete;

  // The outcome of install `i`'s copy, once it is made.
  Result<void> wait_for(std::size_t i) {
    std::unique_lock lock(mutex_);
    made_.wait(lock, [&] { return outcomes_[i].has_value(); });
    return std::move(*outcomes_[i]);
  }
  // No copy is begun from now on; those being made are finished.
  void stop() {
    stopped_.store(true);
    copiers_.clear();  // joins
  }

 private:
  void make_copies(const std::filesystem::path& install_dir) {
    InstallFolder install(install_dir);  // open folders are not shared between threads
    for (std::size_t k = next_.fetch_add(1); k < queue_.size() && !stopped_.load(); k = next_.fetch_add(1)) {
      const std::size_t i = queue_[k];
      if (i > failed_at_.load()) break;  // its install would never be reached
      Result<void> made = [&]() -> Result<void> {
        ORVANE_ASSIGN_OR_RETURN(File staged, staging_.open_read(files_[i].staged));
        return make_flushed_copy(install, files_[i].rel, staged);
      }();
      if (!made) {
        std::size_t failed = failed_at_.load();
        while (i < failed && !failed_at_.compare_exchange_weak(failed, i)) {
        }
      }
      {
        std::lock_guard lock(mutex_);
        outcomes_[i].emplace(std::move(made));
      }
      made_.notify_all();
    }
  }

  const Folder& staging_;
  std::span<const StagedInstall> files_;
  std::vector<std::size_t> queue_;  // the installs whose copies are made ahead, in order
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> failed_at_{SIZE_MAX};
  std::atomic<bool> stopped_{false};

  // Below: what the copiers made, under `mutex_`.
  std::mutex mutex_;
  std::condition_variable made_;
  std::vector<std::optional<Result<void>>> outcomes_;

  std::vector<std::jthread> copiers_;  // last: joined before the rest goes
};

}  // namespace

Result<void> install_all_with_backup(InstallFolder& install, const Folder& staging,
                                     std::span<const StagedInstall> files, std::vector<AppliedRename>& applied) {
  const std::vector<bool> ahead = copies_ahead(files);
  std::optional<CopiesAhead> copies;
  if (static_cast<std::size_t>(std::count(ahead.begin(), ahead.end(), true)) >= kInstallsAhead) {
    copies.emplace(install.path(), staging, files, ahead);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!copies || !ahead[i]) {
      ORVANE_ASSIGN_OR_RETURN(File staged, staging.open_read(files[i].staged));
      ORVANE_ASSIGN_OR_RETURN(AppliedRename done, install_with_backup(install, files[i].rel, staged));
      applied.push_back(std::move(done));
      continue;
    }
    // The moves and renames go in order, each once its own copy is on the device.
    ORVANE_TRY(copies->wait_for(i));
    ORVANE_ASSIGN_OR_RETURN(Placed placed, put_copy_in_place(install, files[i].rel));
    applied.push_back(std::move(placed.applied));
    // Copies made ahead in the folder moved aside now lie inside its `.bak`: the rest go one by one.
    if (placed.moved_folder) copies.reset();
  }
  return {};
}

Result<AppliedRename> delete_with_backup(InstallFolder& install, std::string_view rel) {
  AppliedRename applied{std::string(rel), std::nullopt};
  // A path that cannot be reached beneath the install folder is not there.
  const auto at = install.locate(rel);
  if (!at) return applied;
  const auto meta = at->folder.meta(at->name);
  if (!meta) return applied;
  ORVANE_TRY(move_aside(at->folder, at->name));
  // Folders kept open below a moved folder would now lie inside its `.bak`.
  if (meta->is_directory) install.forget_folders();
  ORVANE_ASSIGN_OR_RETURN(applied.bak, bak_path(install, rel));
  return applied;
}

Result<bool> write_realmlist(InstallFolder& install, const Realm& realm) {
  std::string content(trim_white_space_end(realm.realmlist));
  content.push_back('\n');
  if (const auto at = install.locate(realm.path)) {
    if (auto current = read_whole_file(at->folder, at->name); current && *current == content) return false;
  }
  ORVANE_ASSIGN_OR_RETURN(const InstallFolder::Entry at, install.locate_creating(realm.path));
  // The move leaves either the old list or the new one at the target; a link there is replaced.
  ORVANE_TRY(replace_file(at.folder, at.name, sibling(at.name, "new"), content, Durability::Cached));
  return true;
}

Result<FileState> capture_file_state(InstallFolder& install, std::string_view rel, std::string_view sha256) {
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, meta_of(install, rel));
  FileState state;
  record_into(meta, sha256, state);
  return state;
}

Result<void> commit_state(LocalState& state, const Manifest& manifest, InstallFolder& install,
                          const std::vector<AppliedRename>& renames, const fs::path& state_path) {
  // The files' metadata first, read on a few threads as in planning, then the records.
  const std::vector<FileEntry>& files = manifest.files;
  std::vector<FileMeta> metas(files.size());
  ORVANE_TRY(for_each_slice(files.size(), [&](std::size_t begin, std::size_t end) -> Result<void> {
    std::optional<InstallFolder> own;
    InstallFolder& folder = begin == 0 ? install : own.emplace(install.path());
    for (std::size_t i = begin; i < end; ++i) {
      ORVANE_ASSIGN_OR_RETURN(metas[i], meta_of(folder, files[i].path));
    }
    return {};
  }));
  // As in planning, the record after the last one is tried first. New paths are gathered and
  // put in together, and so are the removals: one at a time, each would move all behind it.
  std::vector<FileStateMap::value_type> added;
  auto next = state.files.begin();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileEntry& entry = files[i];
    FileState* record = state.files.find_from(next, entry.path);
    if (record == nullptr) record = &added.emplace_back(entry.path, FileState{}).second;
    record_into(metas[i], entry.sha256, *record);
  }
  state.files.assign_all(std::move(added));
  state.files.erase_all(manifest.removed);
  state.install_path = install.path();
  state.current_version = manifest.version;
  state.last_sync = static_cast<std::uint64_t>(unix_now().value_or(0));
  state.pending_ops.reset();

  ORVANE_TRY(save_state(state, state_path));
  // Only a saved state may let go of the old files, each reached beneath the install folder. A
  // large update's spread over many folders, so they go on a few threads.
  constexpr std::size_t kDeletionsPerSlice = 256;
  (void)for_each_slice(
      renames.size(),
      [&](std::size_t begin, std::size_t end) -> Result<void> {
        std::optional<InstallFolder> own;
        InstallFolder& folder = begin == 0 ? install : own.emplace(install.path());
        for (std::size_t i = begin; i < end; ++i) {
          if (!renames[i].bak) continue;
          if (const auto at = folder.locate(renames[i].target)) (void)at->folder.remove(sibling(at->name, "bak"));
        }
        return {};
      },
      kDeletionsPerSlice);
  return {};
}

}  // namespace orvane
