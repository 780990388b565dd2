#pragma once
// Pieces shared by the Windows sources file_win.cpp and folder_win.cpp. Include after <windows.h>.

#include <cstdint>

#include "orvane/platform/file.hpp"

namespace orvane::detail {

inline HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
inline std::intptr_t native_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Size, last-write time and kind of the open handle; `is_link` is left to the caller.
[[nodiscard]] IoResult<FileMeta> meta_of_handle(HANDLE handle);

}  // namespace orvane::detail
