#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <limits>

#include "win_text.hpp"

namespace orvane::detail {
namespace {

int checked_length(std::size_t n) {
  return n > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                        : static_cast<int>(n);
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int in_len = checked_length(utf8.size());
  const int out_len = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_len, nullptr, 0);
  if (out_len <= 0) return {};
  std::wstring out(static_cast<std::size_t>(out_len), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in_len, out.data(), out_len);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in_len = checked_length(wide.size());
  const int out_len = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in_len, nullptr, 0, nullptr, nullptr);
  if (out_len <= 0) return {};
  std::string out(static_cast<std::size_t>(out_len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in_len, out.data(), out_len, nullptr, nullptr);
  return out;
}

IoError last_os_error() { return IoError::from_os(static_cast<int>(::GetLastError())); }

}  // namespace orvane::detail
