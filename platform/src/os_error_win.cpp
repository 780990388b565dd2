#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "orvane/platform/utf8.hpp"
#include "os_error.hpp"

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
    case ERROR_LOCK_VIOLATION: return IoKind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return IoKind::AlreadyExists;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return IoKind::InvalidInput;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT: return IoKind::TimedOut;
    case ERROR_HANDLE_EOF: return IoKind::UnexpectedEof;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED: return IoKind::Unsupported;
    case ERROR_OPERATION_ABORTED: return IoKind::Interrupted;
    default: return IoKind::Other;
  }
}

namespace {

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// `message` with each insert ("%1" to "%99", perhaps with a "!format!") filled: the first with
// `subject` when there is one, every other left out together with a space before it.
std::wstring fill_inserts(std::wstring_view message, std::string_view subject) {
  std::wstring out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != L'%' || i + 1 >= message.size() || !is_digit(message[i + 1]) || message[i + 1] == L'0') {
      out += message[i];
      continue;
    }
    std::size_t end = i + 2;
    int number = message[i + 1] - L'0';
    if (end < message.size() && is_digit(message[end])) number = number * 10 + (message[end++] - L'0');
    if (end < message.size() && message[end] == L'!') {
      const std::size_t close = message.find(L'!', end + 1);
      if (close != std::wstring_view::npos) end = close + 1;
    }
    if (number == 1 && !subject.empty()) {
      out += utf8_to_wide(subject);
    } else {
      while (!out.empty() && out.back() == L' ') out.pop_back();
    }
    i = end - 1;
  }
  const std::size_t start = out.find_first_not_of(L' ');
  return start == std::wstring::npos ? std::wstring() : out.substr(start);
}

}  // namespace

const int kOutOfMemoryCode = ERROR_NOT_ENOUGH_MEMORY;

std::string os_error_message(int code, std::string_view subject) {
  wchar_t buf[2048];
  // Inserts stay as they are, to be filled below: the system would read arguments not given.
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, buf, static_cast<DWORD>(sizeof buf / sizeof buf[0]), nullptr);
  if (n == 0) return "Unknown error";
  // The system's messages end with CR LF.
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
  return utf16_to_utf8(fill_inserts(std::wstring_view(buf, n), subject));
}

}  // namespace orvane::detail
