#pragma once
// Pieces shared by the POSIX sources file_posix.cpp and folder_posix.cpp.

#include <sys/stat.h>

#include <cstdint>

#include "orvane/platform/file.hpp"

namespace orvane::detail {

// The descriptor a NativeHandle holds here.
[[nodiscard]] inline int fd_of(std::intptr_t native) { return static_cast<int>(native); }

// The metadata of a stat result, its time as a Windows file time.
[[nodiscard]] IoResult<FileMeta> meta_from_stat(const struct stat& st);
// openat with O_CLOEXEC, retried on EINTR; the descriptor or errno's error.
[[nodiscard]] IoResult<int> open_at(int folder, const char* name, int flags, mode_t mode);
// The open(2) flags of a write mode.
[[nodiscard]] int posix_write_flags(WriteMode mode);

}  // namespace orvane::detail
