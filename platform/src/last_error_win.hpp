#pragma once
// Windows-only helper shared by the *_win.cpp sources: the last error.

#include "orvane/platform/io_error.hpp"

namespace orvane::detail {

// GetLastError() as an I/O error.
[[nodiscard]] IoError last_os_error();

}  // namespace orvane::detail
