#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "orvane/platform/native_path.hpp"
#include "win_text.hpp"

namespace orvane {

std::filesystem::path native_path(std::string_view utf8) { return std::filesystem::path(detail::to_wide(utf8)); }

std::string native_text(const std::filesystem::path& path) { return detail::to_utf8(path.native()); }

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const std::wstring wide_name = detail::to_wide(name);
  // The first call asks for the size; the value may change between the calls, so loop.
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::filesystem::path();
    }
    if (n < value.size()) {
      value.resize(n);
      return std::filesystem::path(std::move(value));
    }
    value.resize(n);
  }
}

}  // namespace orvane
