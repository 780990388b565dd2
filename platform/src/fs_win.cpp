#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "orvane/platform/fs.hpp"
#include "win_handle.hpp"
#include "win_text.hpp"

namespace orvane {
namespace {

using detail::last_os_error;
using detail::WinHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

IoResult<WinHandle> open_existing(const std::filesystem::path& path, DWORD access, DWORD flags) {
  WinHandle h(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h.valid()) return std::unexpected(last_os_error());
  return h;
}

}  // namespace

IoResult<FileMeta> file_meta(const std::filesystem::path& path) {
  // Opening the path (not reading its directory entry) follows links; backup semantics allow folders.
  auto h = open_existing(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return std::unexpected(std::move(h).error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h->get(), &info)) return std::unexpected(last_os_error());
  FileMeta meta;
  meta.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  meta.write_ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  meta.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return meta;
}

IoResult<void> flush_file_to_disk(const std::filesystem::path& path) {
  auto h = open_existing(path, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
  if (!h) return std::unexpected(std::move(h).error());
  if (!::FlushFileBuffers(h->get())) return std::unexpected(last_os_error());
  return {};
}

IoResult<void> flush_folder(const std::filesystem::path&) {
  // NTFS journals its metadata; a folder cannot be flushed without administrator rights.
  return {};
}

IoResult<void> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A link at `to` is replaced, never written through: it could point anywhere.
  const DWORD attrs = ::GetFileAttributesW(to.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 && !::DeleteFileW(to.c_str())) {
    return std::unexpected(last_os_error());
  }
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return std::unexpected(last_os_error());
  return {};
}

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::unexpected(last_os_error());
  return {};
}

IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  auto h = open_existing(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  if (!h) return std::unexpected(std::move(h).error());
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h->get(), &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h->get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(last_os_error());
    if (n == 0) return out;
    out.append(buf, n);
  }
}

}  // namespace orvane
