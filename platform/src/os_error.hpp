#pragma once
// What the operating system says about one of its error codes: errno values here,
// GetLastError() values on Windows (os_error_win.cpp).

#include <string>

#include "orvane/platform/io_error.hpp"

namespace orvane::detail {

[[nodiscard]] IoKind os_error_kind(int code);
// The system's own message for the code, without a trailing line break.
[[nodiscard]] std::string os_error_message(int code);

}  // namespace orvane::detail
