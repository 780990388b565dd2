#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "orvane/platform/utf8.hpp"
#include "text_win.hpp"

namespace orvane::detail {

std::wstring to_wide(std::string_view utf8) { return utf8_to_wide(utf8); }

std::string to_utf8(std::wstring_view wide) { return utf16_to_utf8(wide); }

IoError last_os_error() { return IoError::from_os(static_cast<int>(::GetLastError())); }

}  // namespace orvane::detail
