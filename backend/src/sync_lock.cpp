#include "sync_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace orvane {

std::expected<SyncLock, SyncLockError> SyncLock::acquire(
    const std::filesystem::path& staging_dir) {
  std::error_code ec;
  std::filesystem::create_directories(staging_dir, ec);
  if (ec) return std::unexpected(SyncLockError{false, IoError::from_error_code(ec)});
  const auto lock_path = staging_dir / "sync.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(SyncLockError{false, IoError::from_errno()});
  // flock, not fcntl locks: the lock belongs to this descriptor, so two jobs of one
  // process exclude each other as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(SyncLockError{true, {}});
    return std::unexpected(SyncLockError{false, IoError::from_os(err)});
  }
  return SyncLock(fd);
}

void SyncLock::release() noexcept {
  if (handle_ < 0) return;
  // Closing the descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace orvane
