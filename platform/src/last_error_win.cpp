#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "last_error_win.hpp"

namespace orvane::detail {

IoError last_os_error() { return IoError::from_os(static_cast<int>(::GetLastError())); }

}  // namespace orvane::detail
