#include "orvane/engine/install_lock.hpp"

#include "orvane/platform/folder.hpp"
#include "orvane/platform/fs.hpp"

namespace orvane {

IoResult<void> InstallLock::hold(bool create) {
  if (lock_) return {};
  if (create) ORVANE_TRY(create_folders(dir_));
  ORVANE_ASSIGN_OR_RETURN(const Folder folder, Folder::open(dir_));
  auto lock = LockFile::try_lock(folder);
  if (!lock && lock.error().busy) {
    return std::unexpected(
        IoError::with_payload(IoKind::Other, InstallFolderBusy{}, "another job is working on this install folder"));
  }
  if (!lock) return std::unexpected(std::move(lock.error().io));
  lock_.emplace(std::move(*lock));
  return {};
}

}  // namespace orvane
