#pragma once
// An exclusive lock on a file, held across processes for as long as the object lives.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>

#include "orvane/platform/io_error.hpp"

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
  // process exclude each other too. The lock ends when the object is released.
  [[nodiscard]] static std::expected<LockFile, LockFileError> try_lock(const std::filesystem::path& path);

  LockFile(LockFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  LockFile& operator=(LockFile&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { release(); }

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit LockFile(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;  // closing the descriptor or handle drops the lock

  std::intptr_t handle_ = kNone;  // a file descriptor here, a HANDLE on Windows
};

}  // namespace orvane
