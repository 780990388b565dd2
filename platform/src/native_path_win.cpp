#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "orvane/platform/native_path.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {

std::filesystem::path native_path(std::string_view utf8) { return std::filesystem::path(utf8_to_wide(utf8)); }

std::string native_text(const std::filesystem::path& path) { return utf16_to_utf8(path.native()); }

// The text is UTF-8 already.
std::string path_utf8(const std::filesystem::path& path) { return native_text(path); }

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\..." or "\\server\share\..." (either separator); not "\\?\..." or "\\.\...", which are
// long or device paths already.
bool is_fully_qualified(std::wstring_view text) {
  if (text.size() >= 3 && text[1] == L':' && is_separator(text[2])) {
    const wchar_t drive = text[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  }
  if (text.size() < 2 || !is_separator(text[0]) || !is_separator(text[1])) return false;
  const bool device =
      text.size() >= 3 && (text[2] == L'?' || text[2] == L'.') && (text.size() == 3 || is_separator(text[3]));
  return !device;
}

}  // namespace

std::filesystem::path system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (!is_fully_qualified(text)) return path;
  // The system's own processing of a plain path; the answer may grow, so ask again with its size.
  std::wstring full(text.size() + 1, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  // A legacy device name ("C:\x\CON" on older systems) comes back as a device path: it stays one.
  if (full.starts_with(L"\\\\")) {
    if (full.size() >= 3 && (full[2] == L'?' || full[2] == L'.')) return std::filesystem::path(std::move(full));
    return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  }
  return std::filesystem::path(L"\\\\?\\" + full);
}

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const std::wstring wide_name = utf8_to_wide(name);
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
