// Each folder is made by its whole path in the system's form, so that a folder of any length
// can be made (std::filesystem asks the C runtime, which knows only plain paths).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "orvane/platform/fs.hpp"
#include "orvane/platform/native_path.hpp"

namespace orvane {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where `text` goes on after `steps` more steps from `at`, each with its separator.
std::size_t after_steps(std::wstring_view text, std::size_t at, int steps) {
  for (; steps > 0 && at < text.size(); --steps) {
    while (at < text.size() && !is_separator(text[at])) ++at;
    if (at < text.size()) ++at;
  }
  return at;
}

// The length of the start of `text` that names no folder to be made: the drive, share or volume
// with its separator, the separator of a rooted path, nothing for a relative one.
std::size_t root_length(std::wstring_view text) {
  if (text.starts_with(L"\\\\?\\UNC\\")) return after_steps(text, 8, 2);
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return after_steps(text, 4, 1);
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) return after_steps(text, 2, 2);
  if (text.size() >= 2 && text[1] == L':') return text.size() >= 3 && is_separator(text[2]) ? 3 : 2;
  return !text.empty() && is_separator(text[0]) ? 1 : 0;
}

// ERROR_SUCCESS for a folder at `path`, ERROR_ALREADY_EXISTS for anything else there, or the
// error that says nothing is there.
DWORD folder_state(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

IoError os_error(DWORD code) { return IoError::from_os(static_cast<int>(code)); }

}  // namespace

IoResult<void> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return std::unexpected(os_error(ERROR_INVALID_NAME));
  const std::wstring text = system_path(folder).native();
  const std::size_t root = root_length(text);
  // From the folder upwards, the end of each missing folder, until one is there.
  std::vector<std::size_t> missing;
  std::size_t end = text.size();
  while (end > root && is_separator(text[end - 1])) --end;
  while (end > root) {
    const DWORD state = folder_state(text.substr(0, end));
    if (state == ERROR_SUCCESS) break;
    if (state != ERROR_FILE_NOT_FOUND && state != ERROR_PATH_NOT_FOUND) return std::unexpected(os_error(state));
    missing.push_back(end);
    while (end > root && !is_separator(text[end - 1])) --end;
    while (end > root && is_separator(text[end - 1])) --end;
  }
  // Then each of them, the outermost first; one that another process made meanwhile is fine.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::wstring path = text.substr(0, *it);
    if (::CreateDirectoryW(path.c_str(), nullptr)) continue;
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS || folder_state(path) != ERROR_SUCCESS) return std::unexpected(os_error(error));
  }
  return {};
}

}  // namespace orvane
