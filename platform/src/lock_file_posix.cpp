#include "orvane/platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace orvane {
namespace {

// Locks the open descriptor `fd` without waiting; it is closed when the lock cannot be had.
std::expected<int, LockFileError> lock_descriptor(int fd) {
  // flock, not fcntl locks: the lock belongs to this open file, not to the whole process.
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(LockFileError{true, {}});
    return std::unexpected(LockFileError{false, IoError::from_os(err)});
  }
  return fd;
}

}  // namespace

std::expected<LockFile, LockFileError> LockFile::try_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(LockFileError{false, IoError::from_errno()});
  ORVANE_ASSIGN_OR_RETURN(const int locked, lock_descriptor(fd));
  return LockFile(locked);
}

std::expected<LockFile, LockFileError> LockFile::try_lock(const Folder& folder) {
  // A descriptor of its own: the lock belongs to it, not to the folder's handle.
  const int fd = ::openat(static_cast<int>(folder.native_.get()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(LockFileError{false, IoError::from_errno()});
  ORVANE_ASSIGN_OR_RETURN(const int locked, lock_descriptor(fd));
  return LockFile(locked);
}

}  // namespace orvane
