#include "orvane/engine/install.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "orvane/engine/paths.hpp"
#include "orvane/engine/plan.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/utf8.hpp"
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

}  // namespace

fs::path append_extension(const fs::path& path, std::string_view ext) {
  fs::path::string_type name = path.native();
  name.push_back('.');
  name.append(ext.begin(), ext.end());
  return fs::path(std::move(name));
}

Result<AppliedRename> install_with_backup(InstallFolder& install, std::string_view rel, File& staged) {
  // The target's folder beneath the install folder, made with every folder on the way.
  ORVANE_ASSIGN_OR_RETURN(const InstallFolder::Entry at, install.locate_creating(rel));
  // The staged copy goes to a new "<name>.new": whatever was left at that name (a link, a name
  // of another file) goes first, so nothing is written through it.
  const std::string fresh = sibling(at.name, "new");
  ORVANE_ASSIGN_OR_RETURN(File copy, at.folder.open_write(fresh, WriteMode::Fresh));
  ORVANE_TRY(copy_file_data(staged, copy));
  // The copy must be on the device before it can take the place of the old file.
  ORVANE_TRY(copy.flush_to_disk());
  ORVANE_TRY(copy.close());
  // Whatever is at the target goes aside, a link as itself.
  AppliedRename applied{std::string(rel), std::nullopt};
  const auto old = at.folder.meta(at.name);
  if (old) {
    ORVANE_TRY(move_aside(at.folder, at.name));
    ORVANE_ASSIGN_OR_RETURN(applied.bak, bak_path(install, rel));
  }
  // The copy takes the target's name.
  ORVANE_TRY(at.folder.rename(fresh, at.folder, at.name));
  // Folders kept open below a moved folder would now lie inside its `.bak`.
  if (old && old->is_directory) install.forget_folders();
  return applied;
}

Result<AppliedRename> install_with_backup(const fs::path& install_dir, std::string_view rel, const fs::path& staged) {
  ORVANE_ASSIGN_OR_RETURN(File source, File::open_read(staged));
  InstallFolder install(install_dir);
  return install_with_backup(install, rel, source);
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

Result<AppliedRename> delete_with_backup(const fs::path& install_dir, std::string_view rel) {
  InstallFolder install(install_dir);
  return delete_with_backup(install, rel);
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

Result<bool> write_realmlist(const fs::path& install_dir, const Realm& realm) {
  InstallFolder install(install_dir);
  return write_realmlist(install, realm);
}

Result<FileState> capture_file_state(InstallFolder& install, std::string_view rel, std::string_view sha256) {
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, meta_of(install, rel));
  FileState state;
  record_into(meta, sha256, state);
  return state;
}

Result<FileState> capture_file_state(const fs::path& install_dir, std::string_view rel, std::string_view sha256) {
  InstallFolder install(install_dir);
  return capture_file_state(install, rel, sha256);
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
    if (next == state.files.end() || next->first != entry.path) next = state.files.lower_bound(entry.path);
    FileState* record = nullptr;
    if (next != state.files.end() && next->first == entry.path) {
      record = &next->second;
      ++next;
    } else {
      record = &added.emplace_back(entry.path, FileState{}).second;
    }
    record_into(metas[i], entry.sha256, *record);
  }
  state.files.assign_all(std::move(added));
  state.files.erase_all(manifest.removed);
  state.install_path = install.path();
  state.current_version = manifest.version;
  state.last_sync = unix_seconds_now();
  state.pending_ops.reset();

  ORVANE_TRY(save_state(state, state_path));
  // Only a saved state may let go of the old files, each reached beneath the install folder.
  for (const AppliedRename& applied : renames) {
    if (!applied.bak) continue;
    if (const auto at = install.locate(applied.target)) (void)at->folder.remove(sibling(at->name, "bak"));
  }
  return {};
}

Result<void> commit_state(LocalState& state, const Manifest& manifest, const fs::path& install_dir,
                          const std::vector<AppliedRename>& renames, const fs::path& state_path) {
  InstallFolder install(install_dir);
  return commit_state(state, manifest, install, renames, state_path);
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace orvane
