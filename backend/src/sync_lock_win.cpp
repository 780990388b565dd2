/*
 * Takes the sync lock on Windows by holding an exclusive byte-range lock on sync.lock inside
 * `staging_dir`. The held handle is stored as an integer and stays locked until release() closes
 * it. A lock that is already held fails at once with busy set. Any other failure carries an
 * IoError made from the error_code or the OS error.
 */
#include "sync_lock.hpp"

#include <windows.h>

#include <system_error>
#include <utility>

namespace orvane {

std::expected<SyncLock, SyncLockError> SyncLock::acquire(
    const std::filesystem::path& staging_dir) {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, and a folder that already exists
  // is not an error.
  std::filesystem::create_directories(staging_dir, ec);
  if (ec) return std::unexpected(SyncLockError{false, IoError::from_error_code(ec)});
  const auto lock_path = staging_dir / "sync.lock";
  // OPEN_ALWAYS opens or creates the file. The read/write sharing lets a second process open it
  // too, so it fails at LockFileEx with a lock violation rather than at the open.
  HANDLE file = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(SyncLockError{false, IoError::from_os(static_cast<int>(::GetLastError()))});
  OVERLAPPED whole{};
  // Offset 0 with a length of MAXDWORD:MAXDWORD covers the whole range. FAIL_IMMEDIATELY makes a
  // held lock fail instead of blocking.
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    // The error code is read before CloseHandle, which could overwrite it.
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    if (err == ERROR_LOCK_VIOLATION) return std::unexpected(SyncLockError{true, {}});
    return std::unexpected(SyncLockError{false, IoError::from_os(static_cast<int>(err))});
  }
  return SyncLock(reinterpret_cast<std::intptr_t>(file));
}

void SyncLock::release() noexcept {
  // -1 marks the lock as released, so a second call does nothing.
  if (handle_ == -1) return;
  // Closing the handle drops the lock.
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace orvane
