#pragma once
// An exclusive lock on a file, held across processes for as long as the object lives.

#include <cstdint>
#include <expected>
#include <filesystem>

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

 private:
  explicit LockFile(std::intptr_t handle) : handle_(handle) {}

  NativeHandle handle_;  // closing it drops the lock
};

}  // namespace orvane
