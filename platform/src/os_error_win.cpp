#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "os_error.hpp"
#include "win_text.hpp"

namespace orvane::detail {

IoKind os_error_kind(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:  // a file where a folder was expected, like ENOTDIR
      return IoKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return IoKind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return IoKind::AlreadyExists;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return IoKind::InvalidInput;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
      return IoKind::TimedOut;
    case ERROR_HANDLE_EOF:
      return IoKind::UnexpectedEof;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return IoKind::Unsupported;
    case ERROR_OPERATION_ABORTED:
      return IoKind::Interrupted;
    default:
      return IoKind::Other;
  }
}

std::string os_error_message(int code) {
  wchar_t buf[2048];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, static_cast<DWORD>(sizeof buf / sizeof buf[0]),
                             nullptr);
  if (n == 0) return "Unknown error";
  // The system's messages end with CR LF.
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
  return to_utf8(std::wstring_view(buf, n));
}

}  // namespace orvane::detail
