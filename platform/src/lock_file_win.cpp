#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "orvane/platform/lock_file.hpp"
#include "orvane/platform/native_path.hpp"
#include "win_text.hpp"

namespace orvane {

std::expected<LockFile, LockFileError> LockFile::try_lock(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(LockFileError{false, detail::last_os_error()});
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    if (err == ERROR_LOCK_VIOLATION) return std::unexpected(LockFileError{true, {}});
    return std::unexpected(LockFileError{false, IoError::from_os(static_cast<int>(err))});
  }
  return LockFile(reinterpret_cast<std::intptr_t>(file));
}

}  // namespace orvane
