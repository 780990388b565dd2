#pragma once
// An exclusive lock on a file, held across processes for as long as the object lives.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "orvane/platform/folder.hpp"
#include "orvane/platform/io_error.hpp"
#include "orvane/platform/native_handle.hpp"

namespace orvane {

// busy: another holder (in this process or another) has the lock; otherwise `io` says what failed.
struct LockFileError {
  bool busy = false;
  IoError io;
};

class LockFile {
 public:
  // Opens `path` (created when missing; its folder must exist) and locks the whole file without
  // waiting: flock here, LockFileEx on Windows. Each LockFile is its own holder, so two in one
  // process exclude each other too. Movable; the lock ends when the object is destroyed.
  [[nodiscard]] static std::expected<LockFile, LockFileError> try_lock(const std::filesystem::path& path);
  // Locks the open folder `folder` itself without waiting, and creates nothing in it: flock on a
  // descriptor of its own here; on Windows, which locks no folder, a named object that stands for
  // the folder's volume and file id. Either way the lock follows the folder, however a path names
  // it. The same holder rules as above.
  [[nodiscard]] static std::expected<LockFile, LockFileError> try_lock(const Folder& folder);

 private:
  explicit LockFile(std::intptr_t handle) : handle_(handle) {}

  NativeHandle handle_;  // closing it drops the lock
};

}  // namespace orvane
