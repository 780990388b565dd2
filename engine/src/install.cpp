#include "orvane/engine/install.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "orvane/engine/paths.hpp"
#include "orvane/engine/plan.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {
namespace fs = std::filesystem;
namespace {

PatchError io_error(const std::error_code& ec) { return PatchError(IoError::from_error_code(ec)); }

bool exists_following_links(const fs::path& path) { return file_meta(path).has_value(); }

Result<void> create_parent_folders(const fs::path& target) {
  if (!target.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

// Moves `target` aside as its `.bak`, replacing an older `.bak`.
Result<fs::path> move_aside(const fs::path& target) {
  fs::path bak = append_extension(target, "bak");
  if (exists_following_links(bak)) {
    std::error_code ec;
    fs::remove(bak, ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  ORVANE_TRY(rename_replace(target, bak));
  return bak;
}

IoError write_failure(const fs::path& path) {
  if (errno != 0) return IoError::from_errno();
  return IoError::with_message(IoKind::Other, "cannot write " + path.string());
}

Result<void> write_whole_file(const fs::path& path, std::string_view content) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(PatchError(write_failure(path)));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return std::unexpected(PatchError(write_failure(path)));
  return {};
}

}  // namespace

fs::path append_extension(const fs::path& path, std::string_view ext) {
  fs::path::string_type name = path.native();
  name.push_back('.');
  name.append(ext.begin(), ext.end());
  return fs::path(std::move(name));
}

Result<AppliedRename> install_with_backup(const fs::path& install_dir, std::string_view rel,
                                          const fs::path& staged) {
  const fs::path target = join_manifest_path(install_dir, rel);
  ORVANE_TRY(create_parent_folders(target));
  const fs::path fresh = append_extension(target, "new");
  ORVANE_TRY(copy_file_replace(staged, fresh));
  // The copy must be on the device before it can take the place of the old file.
  ORVANE_TRY(flush_file_to_disk(fresh));

  AppliedRename applied{std::string(rel), std::nullopt};
  if (exists_following_links(target)) {
    ORVANE_ASSIGN_OR_RETURN(applied.bak, move_aside(target));
  }
  ORVANE_TRY(rename_replace(fresh, target));
  return applied;
}

Result<AppliedRename> delete_with_backup(const fs::path& install_dir, std::string_view rel) {
  const fs::path target = join_manifest_path(install_dir, rel);
  AppliedRename applied{std::string(rel), std::nullopt};
  if (!exists_following_links(target)) return applied;
  ORVANE_ASSIGN_OR_RETURN(applied.bak, move_aside(target));
  return applied;
}

Result<bool> write_realmlist(const fs::path& install_dir, const Realm& realm) {
  const fs::path target = join_manifest_path(install_dir, realm.path);
  std::string content(trim_white_space_end(realm.realmlist));
  content.push_back('\n');

  if (auto current = read_whole_file(target); current && *current == content) return false;

  ORVANE_TRY(create_parent_folders(target));
  const fs::path fresh = append_extension(target, "new");
  ORVANE_TRY(write_whole_file(fresh, content));
  // The rename leaves either the old list or the new one at the target.
  ORVANE_TRY(rename_replace(fresh, target));
  return true;
}

Result<FileState> capture_file_state(const fs::path& install_dir, std::string_view rel, std::string_view sha256) {
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, file_meta(join_manifest_path(install_dir, rel)));
  const RecordedTime time = recorded_time_from_ticks(meta.write_ticks);
  return FileState{std::string(sha256), meta.size, time.mtime, time.mtime_nanos};
}

Result<void> commit_state(LocalState& state, const Manifest& manifest, const fs::path& install_dir,
                          const std::vector<AppliedRename>& renames, const fs::path& state_path) {
  for (const FileEntry& entry : manifest.files) {
    ORVANE_ASSIGN_OR_RETURN(state.files[entry.path], capture_file_state(install_dir, entry.path, entry.sha256));
  }
  for (const std::string& removed : manifest.removed) state.files.erase(removed);
  state.install_path = install_dir;
  state.current_version = manifest.version;
  state.last_sync = unix_seconds_now();
  state.pending_ops.reset();

  ORVANE_TRY(save_state(state, state_path));
  // Only a saved state may let go of the old files.
  for (const AppliedRename& applied : renames) {
    if (!applied.bak) continue;
    std::error_code ec;
    fs::remove(*applied.bak, ec);
  }
  return {};
}

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace orvane
