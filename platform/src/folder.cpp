#include "orvane/platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "posix_file.hpp"

namespace orvane {
namespace {

using detail::fd_of;

// One path step as a C string on the stack: the hot road of the sync pass allocates nothing.
class StepName {
 public:
  explicit StepName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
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
  if (::fstatat(fd_of(native_.get()), c_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(IoError::from_errno());
  return detail::meta_from_stat(st);
}

IoResult<File> Folder::open_read(std::string_view name) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  auto fd = detail::open_at(fd_of(native_.get()), c_name, O_RDONLY | O_NOFOLLOW, 0);
  if (!fd && fd.error().os_code() == ELOOP) return std::unexpected(link_refusal(name));
  ORVANE_TRY(fd);
  return File(*fd);
}

IoResult<File> Folder::open_write(std::string_view name, WriteMode mode) const {
  const StepName step(name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_name, step.get());
  const int flags = detail::posix_write_flags(mode) | O_NOFOLLOW;
  auto fd = detail::open_at(fd_of(native_.get()), c_name, flags, 0666);
  // With O_NOFOLLOW, ELOOP means the name itself is a link: it goes, and a file takes its place.
  if (!fd && fd.error().os_code() == ELOOP) {
    if (mode == WriteMode::Existing) return std::unexpected(link_refusal(name));
    if (::unlinkat(fd_of(native_.get()), c_name, 0) != 0) return std::unexpected(IoError::from_errno());
    fd = detail::open_at(fd_of(native_.get()), c_name, flags, 0666);
  }
  ORVANE_TRY(fd);
  return File(*fd);
}

IoResult<void> Folder::rename(std::string_view name, const Folder& to, std::string_view to_name) const {
  const StepName from_step(name);
  const StepName to_step(to_name);
  ORVANE_ASSIGN_OR_RETURN(const char* c_from, from_step.get());
  ORVANE_ASSIGN_OR_RETURN(const char* c_to, to_step.get());
  if (::renameat(fd_of(native_.get()), c_from, fd_of(to.native_.get()), c_to) != 0) return std::unexpected(IoError::from_errno());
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
