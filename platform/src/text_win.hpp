#pragma once
// Windows-only helpers shared by the *_win.cpp sources: UTF-8 <-> UTF-16 and the last error.

#include <string>
#include <string_view>

#include "orvane/platform/io_error.hpp"

namespace orvane::detail {

// Each ill-formed UTF-8 sequence becomes one U+FFFD.
[[nodiscard]] std::wstring to_wide(std::string_view utf8);
// Each unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string to_utf8(std::wstring_view wide);
// GetLastError() as an I/O error.
[[nodiscard]] IoError last_os_error();

}  // namespace orvane::detail
