#pragma once
// Installing with backups, the realm list, and the commit of the new patch state.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/engine/error.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/platform/file.hpp"

namespace orvane {

struct AppliedRename {
  std::string target;                        // the manifest path installed or removed
  std::optional<std::filesystem::path> bak;  // the full path of its `.bak`, when one was made
};

// `path` followed by "." and `ext`, appended to the whole name.
[[nodiscard]] std::filesystem::path append_extension(const std::filesystem::path& path, std::string_view ext);

// Every step below reaches the install folder's files beneath it without following a link on
// the way (a link there fails with `link_refusal`), and a link at a file's own name is moved,
// replaced or deleted as itself, never written through.

// Copies `staged` (read from its position) to "<rel>.new", flushes it, moves an existing
// "<rel>" aside as "<rel>.bak" (replacing an older one) and renames the copy into place.
// Failure: Io, with what the steps before it did left in place.
[[nodiscard]] Result<AppliedRename> install_with_backup(InstallFolder& install, std::string_view rel, File& staged);
// One staged file to install: the manifest path and the staged file's name in the staging folder.
struct StagedInstall {
  std::string_view rel;
  std::string_view staged;
};
// install_with_backup of each file in order, read from `staging`, its AppliedRename appended to
// `applied`; stops at the first failure in that order, with the installs before it done. Many
// installs have their copies made and flushed ahead, on a few threads, while the moves aside and
// renames follow in order, each once its own copy is on the device: so the copies after the one
// that failed may be left as their "<rel>.new" (inside the `.bak` of a folder that an earlier
// install moved aside, when made there before it moved). An install that names the same file as
// one before it (another spelling, or letter case as the client's file system folds it) is made
// in its turn, copy and all, and so is every install after one that moved a folder aside.
[[nodiscard]] Result<void> install_all_with_backup(InstallFolder& install, const Folder& staging,
                                                   std::span<const StagedInstall> files,
                                                   std::vector<AppliedRename>& applied);
// Moves "<rel>" aside as "<rel>.bak"; a path that is not there (or cannot be reached) gives no bak.
[[nodiscard]] Result<AppliedRename> delete_with_backup(InstallFolder& install, std::string_view rel);
// Rewrites the realm list through "<path>.new" unless it already holds the content; true when rewritten.
// The content is `realm.realmlist` with its white space at the end trimmed and one LF added; false:
// the file held exactly that and was not touched. Not flushed to disk. Failure: Io.
[[nodiscard]] Result<bool> write_realmlist(InstallFolder& install, const Realm& realm);
// The given digest with the file's size and write time now; a missing file or a link: Io.
[[nodiscard]] Result<FileState> capture_file_state(InstallFolder& install, std::string_view rel,
                                                   std::string_view sha256);
// Records every manifest file and the release, saves the state, then deletes the `.bak` of each
// rename that made one. Failure: Io or Json, with every `.bak` kept. `state` is updated in place
// (files, install path, version, last sync now, no pending operations), also when the save fails.
[[nodiscard]] Result<void> commit_state(LocalState& state, const Manifest& manifest, InstallFolder& install,
                                        const std::vector<AppliedRename>& renames,
                                        const std::filesystem::path& state_path);

}  // namespace orvane
