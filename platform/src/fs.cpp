#include "orvane/platform/fs.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace orvane {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01, both UTC.
constexpr std::int64_t kEpochDifference = 11'644'473'600;

// An open descriptor, closed on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close (a late write error) is seen.
  [[nodiscard]] IoResult<void> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno());
    return {};
  }

 private:
  int fd_;
};

IoResult<int> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  return fd;
}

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

// Kernel-side copy; sendfile where copy_file_range cannot work (older kernels across file systems).
IoResult<void> copy_fd(int in, int out) {
  constexpr std::size_t kStep = std::size_t{1} << 30;
  bool use_copy_range = true;
  for (;;) {
    ssize_t n = use_copy_range ? ::copy_file_range(in, nullptr, out, nullptr, kStep, 0)
                               : ::sendfile(out, in, nullptr, kStep);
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

}  // namespace

IoResult<FileMeta> file_meta(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno());
  FileMeta meta;
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.is_directory = S_ISDIR(st.st_mode);
  auto ticks = windows_ticks(st.st_mtim);
  if (!ticks) return std::unexpected(std::move(ticks).error());
  meta.write_ticks = *ticks;
  return meta;
}

IoResult<void> flush_file_to_disk(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY);
  if (!fd) return std::unexpected(std::move(fd).error());
  Fd file(*fd);
  if (::fsync(file.get()) != 0) return std::unexpected(IoError::from_errno());
  return file.close();
}

IoResult<void> flush_folder(const std::filesystem::path& folder) {
  auto fd = open_fd(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(std::move(fd).error());
  Fd dir(*fd);
  // Some file systems cannot sync a folder; there is nothing more to do there.
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) {
    return std::unexpected(IoError::from_errno());
  }
  return {};
}

IoResult<void> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto in_fd = open_fd(from, O_RDONLY);
  if (!in_fd) return std::unexpected(std::move(in_fd).error());
  Fd in(*in_fd);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(IoError::from_errno());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_os(EISDIR));

  // A link at `to` is replaced, never written through: it could point anywhere.
  auto out_fd = open_fd(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (!out_fd && out_fd.error().os_code() == ELOOP && ::unlink(to.c_str()) == 0) {
    out_fd = open_fd(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  }
  if (!out_fd) return std::unexpected(std::move(out_fd).error());
  Fd out(*out_fd);
  if (auto copied = copy_fd(in.get(), out.get()); !copied) return copied;
  return out.close();
}

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno());
  return {};
}

IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return std::unexpected(std::move(fd).error());
  Fd file(*fd);
  std::string out;
  struct stat st {};
  // Files under /proc report size 0, so the size is only a hint.
  if (::fstat(file.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return std::unexpected(IoError::from_errno());
    }
  }
}

}  // namespace orvane
