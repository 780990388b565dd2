#include "orvane/platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_posix.hpp"

namespace orvane {
namespace {

using detail::fd_of;

// One path step as a C string on the stack: the hot road of the sync pass allocates nothing.
class StepName {
 public:
  explicit StepName(std::string_view name) {
    if (!is_portable_name(name)) {
      error_ = EINVAL;
    } else if (name.size() > NAME_MAX) {
      error_ = ENAMETOOLONG;
    } else {
      std::memcpy(buf_, name.data(), name.size());
      buf_[name.size()] = '\0';
    }
  }
  [[nodiscard]] IoResult<const char*> get() const {
    if (error_ != 0) return std::unexpected(IoError::from_os(error_));
    return buf_;
  }

 private:
  char buf_[NAME_MAX + 1];
  int error_ = 0;
};

// Drops O_NONBLOCK again: it only kept the open from waiting on a pipe or a device.
IoResult<void> clear_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno());
  return {};
}

// What an open for writing found at a name.
enum class Found : std::uint8_t {
  OwnFile,  // a regular file with no other name, opened in `handle`
  Link,     // a link, not opened
  NotOwn,   // a file that another name shares, a pipe, a socket or a device: not kept open
};

struct WriteOpen {
  Found found;
  NativeHandle handle;
  std::uint64_t size = 0;
};

// Opens the regular file `name` for writing (created when missing unless `mode` is Existing)
// without truncating it, and keeps it only when it has no other name.
IoResult<WriteOpen> open_own_file(int folder, const char* name, WriteMode mode) {
  int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK;
  if (mode != WriteMode::Existing) flags |= O_CREAT;
  auto fd = detail::open_at(folder, name, flags, 0666);
  if (!fd) {
    // ELOOP: the name itself is a link; ENXIO: a pipe that nobody reads, or a socket.
    const std::optional<int> code = fd.error().os_code();
    if (code == ELOOP) return WriteOpen{Found::Link, NativeHandle(), 0};
    if (code == ENXIO) return WriteOpen{Found::NotOwn, NativeHandle(), 0};
    return std::unexpected(std::move(fd).error());
  }
  NativeHandle handle(*fd);
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return std::unexpected(IoError::from_errno());
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return WriteOpen{Found::NotOwn, NativeHandle(), 0};
  ORVANE_TRY(clear_nonblocking(*fd));
  return WriteOpen{Found::OwnFile, std::move(handle), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

IoResult<Folder> Folder::open(const std::filesystem::path& path) {
  ORVANE_ASSIGN_OR_RETURN(const int fd, detail::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY, 0));
  return Folder(fd);
}

IoResult<Folder> Folder::open_folder(std::string_view name, bool create) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  if (create && ::mkdirat(fd_of(native_.get()), c_name, 0777) != 0 && errno != EEXIST) {
    return std::unexpected(IoError::from_errno());
  }
  auto fd = detail::open_at(fd_of(native_.get()), c_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (!fd) {
    // With O_DIRECTORY a link answers ENOTDIR, like a file: only the entry itself tells them apart.
    struct stat st {};
    if (::fstatat(fd_of(native_.get()), c_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(link_refusal(name));
    }
    return std::unexpected(std::move(fd).error());
  }
  return Folder(*fd);
}

IoResult<FileMeta> Folder::meta(std::string_view name) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  struct stat st {};
  if (::fstatat(fd_of(native_.get()), c_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(IoError::from_errno());
  return detail::meta_from_stat(st);
}

IoResult<File> Folder::open_read(std::string_view name) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  // Non-blocking, so that a pipe with no writer (or a device) cannot hold the open.
  auto fd = detail::open_at(fd_of(native_.get()), c_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!fd && fd.error().os_code() == ELOOP) return std::unexpected(link_refusal(name));
  ORVANE_TRY(fd);
  NativeHandle handle(*fd);
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return std::unexpected(IoError::from_errno());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_os(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_refusal(name));
  ORVANE_TRY(clear_nonblocking(*fd));
  return File(handle.release());
}

IoResult<File> Folder::open_write(std::string_view name, WriteMode mode) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  const int folder = fd_of(native_.get());
  if (mode != WriteMode::Fresh) {
    ORVANE_ASSIGN_OR_RETURN(WriteOpen opened, open_own_file(folder, c_name, mode));
    if (opened.found == Found::OwnFile) {
      File file(opened.handle.release());
      // Cut only what is there: cutting an empty file can make some file systems flush it at close.
      if (mode == WriteMode::Truncate && opened.size != 0) ORVANE_TRY(file.set_length(0));
      return file;
    }
    if (mode == WriteMode::Existing) {
      return std::unexpected(opened.found == Found::Link ? link_refusal(name) : not_regular_refusal(name));
    }
  }
  // A new file in place of what is there: a link, or a name of a shared file, goes as itself.
  // Mostly nothing is there, and the exclusive create alone does: each step takes the folder's
  // lock, which the copies made side by side in one folder would otherwise queue for twice.
  const int flags = detail::posix_write_flags(WriteMode::Fresh);
  auto fd = detail::open_at(folder, c_name, flags, 0666);
  if (!fd && fd.error().os_code() == EEXIST) {
    if (::unlinkat(folder, c_name, 0) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno());
    fd = detail::open_at(folder, c_name, flags, 0666);
  }
  ORVANE_TRY(fd);
  return File(*fd);
}

IoResult<void> Folder::rename(std::string_view name, const Folder& to, std::string_view to_name) const {
  const StepName from_step(name);
  const StepName to_step(to_name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_from, from_step.get());
  ORVANE_ASSIGN_OR_RETURN(const char* c_to, to_step.get());
  if (::renameat(fd_of(native_.get()), c_from, fd_of(to.native_.get()), c_to) != 0)
    return std::unexpected(IoError::from_errno());
  return {};
}

IoResult<void> Folder::remove(std::string_view name) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  if (::unlinkat(fd_of(native_.get()), c_name, 0) == 0) return {};
  // Linux answers EISDIR for a folder, POSIX allows EPERM.
  const int unlink_error = errno;
  if (unlink_error != EISDIR && unlink_error != EPERM) return std::unexpected(IoError::from_os(unlink_error));
  if (::unlinkat(fd_of(native_.get()), c_name, AT_REMOVEDIR) == 0) return {};
  if (errno == ENOTDIR) return std::unexpected(IoError::from_os(unlink_error));
  return std::unexpected(IoError::from_errno());
}

IoResult<void> Folder::flush() const {
  // Some file systems cannot sync a folder; there is nothing more to do there.
  if (::fsync(fd_of(native_.get())) != 0 && errno != EINVAL && errno != EROFS) {
    return std::unexpected(IoError::from_errno());
  }
  return {};
}

namespace {

// The names inside the open folder `fd`, read through a descriptor of their own.
IoResult<std::vector<std::string>> names_inside(int fd) {
  ORVANE_ASSIGN_OR_RETURN(const int listed, detail::open_at(fd, ".", O_RDONLY | O_DIRECTORY, 0));
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listed);
    return std::unexpected(IoError::from_os(error));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(IoError::from_os(error));
  return names;
}

// Deletes `name` inside `folder`: a file or link at once, a folder (opened without following a
// link) after everything in it.
IoResult<void> remove_tree_at(int folder, const char* name) {
  if (::unlinkat(folder, name, 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(IoError::from_errno());
  ORVANE_ASSIGN_OR_RETURN(const int fd, detail::open_at(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  {
    const NativeHandle inside(fd);  // closed before the folder itself goes
    ORVANE_ASSIGN_OR_RETURN(const std::vector<std::string> names, names_inside(fd));
    for (const std::string& child : names) ORVANE_TRY(remove_tree_at(fd, child.c_str()));
  }
  if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) return std::unexpected(IoError::from_errno());
  return {};
}

}  // namespace

IoResult<void> Folder::remove_tree(std::string_view name) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  return remove_tree_at(fd_of(native_.get()), c_name);
}

}  // namespace orvane
