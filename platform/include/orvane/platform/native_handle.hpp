#pragma once
// The system's handle of an open file or folder: a descriptor here, a HANDLE on Windows.

#include <cstdint>
#include <utility>

namespace orvane {

// Owned and movable; closed on destruction. -1 stands for none.
class NativeHandle {
 public:
  static constexpr std::intptr_t kNone = -1;

  NativeHandle() = default;
  explicit NativeHandle(std::intptr_t value) : value_(value) {}
  ~NativeHandle() { close(); }
  NativeHandle(NativeHandle&& other) noexcept : value_(other.release()) {}
  NativeHandle& operator=(NativeHandle&& other) noexcept {
    if (this != &other) {
      close();
      value_ = other.release();
    }
    return *this;
  }
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;

  [[nodiscard]] std::intptr_t get() const { return value_; }
  [[nodiscard]] bool is_open() const { return value_ != kNone; }
  // Gives up ownership: the caller closes the handle.
  [[nodiscard]] std::intptr_t release() { return std::exchange(value_, kNone); }

 private:
  // Closes the handle, if any; a failure to close is not reported (File::close reports one).
  void close() noexcept;

  std::intptr_t value_ = kNone;
};

}  // namespace orvane
