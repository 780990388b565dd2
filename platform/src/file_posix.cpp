#include "orvane/platform/file.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "file_posix.hpp"

namespace orvane {
namespace {

using detail::fd_of;

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01, both UTC.
constexpr std::int64_t kEpochDifference = 11'644'473'600;

IoResult<std::uint64_t> windows_ticks(const struct timespec& t) {
  // tv_nsec is always in [0, 1e9), also for times before 1970, so the sum is exact.
  if (t.tv_sec < -kEpochDifference) {
    return std::unexpected(IoError::with_message(IoKind::InvalidData, "file time before 1601"));
  }
  const auto seconds = static_cast<std::uint64_t>(t.tv_sec + kEpochDifference);
  if (seconds > std::numeric_limits<std::uint64_t>::max() / kTicksPerSecond - 1) {
    return std::unexpected(IoError::with_message(IoKind::InvalidData, "file time out of range"));
  }
  return seconds * kTicksPerSecond + static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

IoResult<off_t> file_offset(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(IoError::from_os(EFBIG));
  }
  return static_cast<off_t>(offset);
}

int write_flags(WriteMode mode) {
  switch (mode) {
    case WriteMode::Existing: return O_WRONLY;
    case WriteMode::Keep: return O_WRONLY | O_CREAT;
    case WriteMode::Truncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case WriteMode::Fresh: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  return O_WRONLY;
}

}  // namespace

namespace detail {

IoResult<FileMeta> meta_from_stat(const struct stat& st) {
  FileMeta meta;
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.is_directory = S_ISDIR(st.st_mode);
  meta.is_link = S_ISLNK(st.st_mode);
  meta.is_special = !S_ISREG(st.st_mode) && !meta.is_directory && !meta.is_link;
  meta.link_count = static_cast<std::uint64_t>(st.st_nlink);
  ORVANE_ASSIGN_OR_RETURN(meta.write_ticks, windows_ticks(st.st_mtim));
  return meta;
}

IoResult<int> open_at(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  return fd;
}

int posix_write_flags(WriteMode mode) { return write_flags(mode); }

}  // namespace detail

IoResult<FileMeta> file_meta(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno());
  return detail::meta_from_stat(st);
}

void NativeHandle::close() noexcept {
  if (is_open()) ::close(fd_of(release()));
}

IoResult<File> File::open_read(const std::filesystem::path& path) {
  ORVANE_ASSIGN_OR_RETURN(const int fd, detail::open_at(AT_FDCWD, path.c_str(), O_RDONLY, 0));
  return File(fd);
}

IoResult<File> File::open_write(const std::filesystem::path& path, WriteMode mode) {
  if (mode == WriteMode::Fresh && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(IoError::from_errno());
  }
  ORVANE_ASSIGN_OR_RETURN(const int fd, detail::open_at(AT_FDCWD, path.c_str(), write_flags(mode), 0666));
  return File(fd);
}

IoResult<std::size_t> File::read(std::span<std::uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_of(native_.get()), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::from_errno());
  }
}

IoResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_of(native_.get()), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno());
    }
    if (n == 0) return std::unexpected(IoError::bare(IoKind::WriteZero));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> File::seek(std::uint64_t offset) {
  ORVANE_ASSIGN_OR_RETURN(const off_t pos, file_offset(offset));
  if (::lseek(fd_of(native_.get()), pos, SEEK_SET) < 0) return std::unexpected(IoError::from_errno());
  return {};
}

IoResult<void> File::set_length(std::uint64_t length) {
  ORVANE_ASSIGN_OR_RETURN(const off_t len, file_offset(length));
  int rc;
  do {
    rc = ::ftruncate(fd_of(native_.get()), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::from_errno());
  return {};
}

IoResult<FileMeta> File::meta() const {
  struct stat st {};
  if (::fstat(fd_of(native_.get()), &st) != 0) return std::unexpected(IoError::from_errno());
  return detail::meta_from_stat(st);
}

IoResult<void> File::flush_to_disk() {
  if (::fsync(fd_of(native_.get())) != 0) return std::unexpected(IoError::from_errno());
  return {};
}

IoResult<void> File::close() {
  const int fd = fd_of(native_.release());
  // After EINTR the descriptor is gone all the same (Linux), so it is not closed again.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno());
  return {};
}

// Kernel-side copy; sendfile where copy_file_range cannot work (older kernels across file systems).
IoResult<void> copy_file_data(File& from, File& to) {
  constexpr std::size_t kStep = std::size_t{1} << 30;
  const int in = fd_of(from.native_.get());
  const int out = fd_of(to.native_.get());
  bool use_copy_range = true;
  for (;;) {
    ssize_t n =
        use_copy_range ? ::copy_file_range(in, nullptr, out, nullptr, kStep, 0) : ::sendfile(out, in, nullptr, kStep);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (use_copy_range && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      use_copy_range = false;
      continue;
    }
    return std::unexpected(IoError::from_errno());
  }
}

}  // namespace orvane
