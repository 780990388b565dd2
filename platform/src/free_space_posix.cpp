#include "orvane/platform/free_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace orvane {

IoResult<std::uint64_t> SystemFreeSpace::free_bytes(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  int rc;
  do {
    rc = ::statvfs(folder.c_str(), &vfs);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::from_errno());
  // f_bavail, not f_bfree: blocks reserved for root are not ours to fill.
  const std::uint64_t blocks = vfs.f_bavail;
  const std::uint64_t block_size = vfs.f_frsize;
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

}  // namespace orvane
