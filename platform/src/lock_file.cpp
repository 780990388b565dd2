#include "orvane/platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace orvane {

std::expected<LockFile, LockFileError> LockFile::try_lock(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(LockFileError{false, IoError::from_errno()});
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
  return LockFile(fd);
}

}  // namespace orvane
