#pragma once
// An exclusive advisory lock that keeps two launchers from syncing one install folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>

#include "orvane/platform/io_error.hpp"

namespace orvane {

// busy: another job (of any process) holds the lock; otherwise `io` says what failed.
struct SyncLockError {
  bool busy = false;
  IoError io;
};

class SyncLock {
 public:
  // Creates `staging_dir` if needed and locks the file "sync.lock" in it without waiting.
  // Busy: another job (of any process) holds it. Any other failure is an I/O error.
  [[nodiscard]] static std::expected<SyncLock, SyncLockError> acquire(
      const std::filesystem::path& staging_dir);

  SyncLock(SyncLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  SyncLock& operator=(SyncLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;
  ~SyncLock() { release(); }

 private:
  explicit SyncLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;  // per platform

  std::intptr_t handle_ = -1;  // a file descriptor here, a HANDLE on Windows
};

}  // namespace orvane
