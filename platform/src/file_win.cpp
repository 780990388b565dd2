#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "file_win.hpp"
#include "handle_win.hpp"
#include "last_error_win.hpp"
#include "orvane/platform/file.hpp"
#include "orvane/platform/native_path.hpp"

namespace orvane {
namespace {

using detail::handle_of;
using detail::kShareAll;
using detail::last_os_error;
using detail::native_of;

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

}  // namespace

namespace detail {

IoResult<FileMeta> meta_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_os_error());
  FileMeta meta;
  meta.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  meta.write_ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  meta.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A disk holds files and folders; anything else reached by name is a pipe or a device.
  meta.is_special = ::GetFileType(handle) != FILE_TYPE_DISK;
  meta.link_count = info.nNumberOfLinks;
  return meta;
}

}  // namespace detail

IoResult<FileMeta> file_meta(const std::filesystem::path& path) {
  // Opening the path (not reading its folder entry) follows links; backup semantics allow folders.
  detail::WinHandle h(::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::unexpected(last_os_error());
  return detail::meta_of_handle(h.get());
}

void NativeHandle::close() noexcept {
  if (is_open()) ::CloseHandle(handle_of(release()));
}

IoResult<File> File::open_read(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  return File(native_of(h));
}

IoResult<File> File::open_write(const std::filesystem::path& path, WriteMode mode) {
  const std::filesystem::path full = system_path(path);
  if (mode == WriteMode::Fresh && !::DeleteFileW(full.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(last_os_error());
  }
  const DWORD disposition =
      mode == WriteMode::Existing ? OPEN_EXISTING : (mode == WriteMode::Fresh ? CREATE_NEW : OPEN_ALWAYS);
  HANDLE h =
      ::CreateFileW(full.c_str(), GENERIC_WRITE, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
  File file(native_of(h));
  // CREATE_ALWAYS would also reset the file's attributes; only the content is to go.
  if (mode == WriteMode::Truncate) ORVANE_TRY(file.set_length(0));
  return file;
}

IoResult<std::size_t> File::read(std::span<std::uint8_t> buf) {
  DWORD n = 0;
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxStep));
  if (!::ReadFile(handle_of(native_.get()), buf.data(), want, &n, nullptr)) {
    // A pipe's writer closing is its end, as for any file.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return std::unexpected(last_os_error());
  }
  return std::size_t{n};
}

IoResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min(bytes.size(), kMaxStep));
    if (!::WriteFile(handle_of(native_.get()), bytes.data(), want, &n, nullptr))
      return std::unexpected(last_os_error());
    if (n == 0) return std::unexpected(IoError::bare(IoKind::WriteZero));
    bytes = bytes.subspan(n);
  }
  return {};
}

IoResult<void> File::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::from_os(ERROR_NEGATIVE_SEEK));
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(native_.get()), pos, nullptr, FILE_BEGIN)) return std::unexpected(last_os_error());
  return {};
}

IoResult<void> File::set_length(std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::from_os(ERROR_INVALID_PARAMETER));
  // Unlike SetEndOfFile, this leaves the position where it is.
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(handle_of(native_.get()), FileEndOfFileInfo, &info, sizeof info)) {
    return std::unexpected(last_os_error());
  }
  return {};
}

IoResult<FileMeta> File::meta() const { return detail::meta_of_handle(handle_of(native_.get())); }

IoResult<void> File::flush_to_disk() {
  if (!::FlushFileBuffers(handle_of(native_.get()))) return std::unexpected(last_os_error());
  return {};
}

IoResult<void> File::close() {
  if (!::CloseHandle(handle_of(native_.release()))) return std::unexpected(last_os_error());
  return {};
}

IoResult<void> copy_file_data(File& from, File& to) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(const std::size_t n, from.read(buffer));
    if (n == 0) return {};
    ORVANE_TRY(to.write_all(std::span<const std::uint8_t>(buffer.data(), n)));
  }
}

}  // namespace orvane
