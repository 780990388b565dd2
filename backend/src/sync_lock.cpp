#include "sync_lock.hpp"

#include <system_error>

#include "orvane/backend/sync_job.hpp"
#include "orvane/engine/error.hpp"

namespace orvane {

std::expected<LockFile, std::string> acquire_sync_lock(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(patch_error_text(PatchError(IoError::from_error_code(ec))));
  auto lock = LockFile::try_lock(data_dir / "sync.lock");
  if (lock) return std::move(*lock);
  if (lock.error().busy) return std::unexpected(std::string(kSyncAlreadyRunning));
  return std::unexpected(patch_error_text(PatchError(std::move(lock.error().io))));
}

}  // namespace orvane
