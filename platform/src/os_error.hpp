#pragma once
// What the operating system says about one of its error codes: errno values here,
// GetLastError() values on Windows (os_error_win.cpp).

#include <string>
#include <string_view>

#include "orvane/platform/io_error.hpp"

namespace orvane::detail {

// The system's code for running out of memory.
extern const int kOutOfMemoryCode;

[[nodiscard]] IoKind os_error_kind(int code);
// The system's own message for the code, without a trailing line break; `subject` takes the
// place the message leaves for the name of what failed, and an unknown one is left out.
[[nodiscard]] std::string os_error_message(int code, std::string_view subject);

}  // namespace orvane::detail
