/*
 * Creates the data folder, then tries to lock its sync.lock. A lock held elsewhere becomes
 * already_running, and any other failure becomes the engine's error text.
 */
#include "sync_lock.hpp"

#include "orvane/backend/sync_job.hpp"
#include "orvane/engine/error.hpp"
#include "orvane/platform/fs.hpp"

namespace orvane {

std::expected<LockFile, JobError> acquire_sync_lock(const std::filesystem::path& data_dir) {
  if (auto made = create_folders(data_dir); !made) return std::unexpected(patch_error_text(PatchError(made.error())));
  auto lock = LockFile::try_lock(data_dir / "sync.lock");
  if (lock) return std::move(*lock);
  // Only `busy` separates a held lock from an I/O failure.
  if (lock.error().busy) return std::unexpected(JobError::already_running());
  return std::unexpected(patch_error_text(PatchError(std::move(lock.error().io))));
}

}  // namespace orvane
