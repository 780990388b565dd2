#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cwchar>
#include <iterator>

#include "last_error_win.hpp"
#include "orvane/platform/lock_file.hpp"
#include "orvane/platform/native_path.hpp"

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

std::expected<LockFile, LockFileError> LockFile::try_lock(const Folder& folder) {
  // The folder's identity, not its path: every spelling of it, through a junction too, is one lock.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(folder.native_.get()), &info)) {
    return std::unexpected(LockFileError{false, detail::last_os_error()});
  }
  wchar_t name[80];
  std::swprintf(name, std::size(name), L"Global\\orvane-folder-lock-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  // The object lives while a handle to it is open: whoever made it first holds the lock.
  HANDLE object = ::CreateMutexW(nullptr, FALSE, name);
  const DWORD err = ::GetLastError();
  if (object != nullptr && err != ERROR_ALREADY_EXISTS) return LockFile(reinterpret_cast<std::intptr_t>(object));
  if (object != nullptr) ::CloseHandle(object);
  // Made by another user's launcher, whose object this one may not open: held all the same.
  if (object != nullptr || err == ERROR_ACCESS_DENIED) return std::unexpected(LockFileError{true, {}});
  return std::unexpected(LockFileError{false, IoError::from_os(static_cast<int>(err))});
}

}  // namespace orvane
