#pragma once
// One job at a time per install folder, whichever data folder, launcher or process runs it. The
// lock is taken on the install folder itself (LockFile::try_lock of its handle), so it creates
// nothing there, and it follows the folder however a path names it.

#include <filesystem>
#include <optional>

#include "orvane/platform/io_error.hpp"
#include "orvane/platform/lock_file.hpp"

namespace orvane {

// The payload of the error that says another job holds the install folder.
struct InstallFolderBusy {};
// True when `error` says another job holds the install folder.
[[nodiscard]] inline bool is_install_folder_busy(const IoError& error) {
  return error.payload_as<InstallFolderBusy>() != nullptr;
}

// Held from the first hold() to the end of this object; movable, not copyable. A job keeps one
// across the bootstrap, the sync pass and its own steps.
class InstallLock {
 public:
  // Nothing is opened or created yet.
  explicit InstallLock(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Takes the lock unless this object holds it already, first creating the install folder with
  // every missing parent when `create` is set. Failure: an error carrying InstallFolderBusy when
  // another holder (in this process or another) has it; not-found when the folder is missing and
  // `create` is off; else the I/O error of the step.
  [[nodiscard]] IoResult<void> hold(bool create);

 private:
  std::filesystem::path dir_;
  std::optional<LockFile> lock_;
};

}  // namespace orvane
