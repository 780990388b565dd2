// Entries are opened relative to the folder's handle with NtCreateFile (the Win32 calls take only
// whole paths) and with FILE_OPEN_REPARSE_POINT, so a link at a name is opened as itself and
// never followed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "file_win.hpp"
#include "handle_win.hpp"
#include "last_error_win.hpp"
#include "orvane/platform/folder.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/reparse_point.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {
namespace {

using detail::handle_of;
using detail::kShareAll;
using detail::last_os_error;
using detail::native_of;
using detail::WinHandle;

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

IoError nt_error(NTSTATUS status) { return IoError::from_os(static_cast<int>(::RtlNtStatusToDosError(status))); }

// One path step in UTF-16. Only a name Windows holds as itself reaches the system: a separator,
// "." or "..", a colon (a stream), a trailing dot or space (which the Win32 layer drops, so the
// name would open another file) or a device name never does.
IoResult<std::wstring> step_name(std::string_view name) {
  if (!is_portable_name(name)) return std::unexpected(IoError::from_os(ERROR_INVALID_NAME));
  std::wstring wide = utf8_to_wide(name);
  if (wide.size() * sizeof(wchar_t) > USHRT_MAX) return std::unexpected(IoError::from_os(ERROR_FILENAME_EXCED_RANGE));
  return wide;
}

static_assert(FILE_ATTRIBUTE_REPARSE_POINT == 0x400 && IsReparseTagNameSurrogate(0x20000000) &&
              !IsReparseTagNameSurrogate(~0x20000000u));

// What the entry opened as itself at `h` is: the system call, then the decision.
IoResult<ReparseVerdict> reparse_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    return std::unexpected(last_os_error());
  }
  return reparse_verdict(info.FileAttributes, info.ReparseTag);
}

// NtCreateFile of `name` inside `folder`; with `as_itself` a reparse point there is not followed.
IoResult<WinHandle> nt_open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                            ULONG options, bool as_itself) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  options |= FILE_SYNCHRONOUS_IO_NONALERT;
  if (as_itself) options |= FILE_OPEN_REPARSE_POINT;
  const NTSTATUS status = ::NtCreateFile(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, kShareAll, disposition, options, nullptr, 0);
  if (!NT_SUCCESS(status)) return std::unexpected(nt_error(status));
  return WinHandle(h);
}

struct Entry {
  WinHandle handle;
  bool is_link = false;
};

// Opens `name` as itself when it is a link, else as the file system presents it: a reparse point
// that names no other place is opened again through its filter, which supplies its content.
IoResult<Entry> open_entry(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                           ULONG options) {
  ORVANE_ASSIGN_OR_RETURN(WinHandle h, nt_open(folder, name, access, disposition, options, true));
  ORVANE_ASSIGN_OR_RETURN(const ReparseVerdict reparse, reparse_of(h.get()));
  if (reparse == ReparseVerdict::Link) return Entry{std::move(h), true};
  if (reparse == ReparseVerdict::Content) {
    h.reset();
    ORVANE_ASSIGN_OR_RETURN(h, nt_open(folder, name, access, FILE_OPEN, options, false));
  }
  return Entry{std::move(h), false};
}

template <class Info>
IoResult<void> set_information(HANDLE h, Info* info, ULONG size, FILE_INFORMATION_CLASS what) {
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = ::NtSetInformationFile(h, &io, info, size, what);
  if (!NT_SUCCESS(status)) return std::unexpected(nt_error(status));
  return {};
}

// The read-only attribute guards a file against its own owner's replace and delete, which every
// step here is; players set it on client files (the realm list) so other tools leave them alone.
// Clears it on the open entry `h`; true when it was set. The file's times stay as they are.
IoResult<bool> clear_read_only(HANDLE h) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return std::unexpected(last_os_error());
  if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  FILE_BASIC_INFO change{};  // times of 0 are left as they are
  change.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // No attribute at all would mean "leave the attributes as they are".
  if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) return std::unexpected(last_os_error());
  return true;
}

// The same for the entry `name` itself, a link as itself; false when there is none.
IoResult<bool> clear_read_only(HANDLE folder, const std::wstring& name) {
  auto h = nt_open(folder, name, FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0, true);
  if (!h) return h.error().is_not_found() ? IoResult<bool>(false) : std::unexpected(std::move(h).error());
  return clear_read_only(h->get());
}

// True for the failure that the read-only attribute gives a write, a replace or a delete.
bool is_access_denied(const IoError& error) { return error.os_code() == ERROR_ACCESS_DENIED; }

// Deletes the entry itself (a link, never what it names) once its last handle closes, read-only
// or not.
IoResult<void> delete_entry(HANDLE folder, const std::wstring& name) {
  ORVANE_ASSIGN_OR_RETURN(WinHandle h, nt_open(folder, name, DELETE, FILE_OPEN, 0, true));
  FILE_DISPOSITION_INFORMATION info{TRUE};  // its one member's name differs between SDKs
  auto deleted = set_information(h.get(), &info, sizeof info, FileDispositionInformation);
  if (deleted || !is_access_denied(deleted.error())) return deleted;
  ORVANE_ASSIGN_OR_RETURN(const bool cleared, clear_read_only(folder, name));
  if (!cleared) return deleted;
  return set_information(h.get(), &info, sizeof info, FileDispositionInformation);
}

}  // namespace

IoResult<Folder> Folder::open(const std::filesystem::path& path) {
  // Backup semantics open folders; links on the way and at the end are followed.
  WinHandle h(::CreateFileW(system_path(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::unexpected(last_os_error());
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, detail::meta_of_handle(h.get()));
  if (!meta.is_directory) return std::unexpected(IoError::from_os(ERROR_DIRECTORY));
  return Folder(native_of(h.release()));
}

IoResult<Folder> Folder::open_folder(std::string_view name, bool create) const {
  ORVANE_ASSIGN_OR_RETURN(const std::wstring wide, step_name(name));
  auto entry =
      open_entry(handle_of(native_.get()), wide, kFolderAccess, create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!entry) {
    // A link to a file answers "not a folder", like a file: only the entry itself tells them apart.
    if (auto itself = meta(name); itself && itself->is_link) return std::unexpected(link_refusal(name));
    return std::unexpected(std::move(entry).error());
  }
  if (entry->is_link) return std::unexpected(link_refusal(name));
  return Folder(native_of(entry->handle.release()));
}

IoResult<FileMeta> Folder::meta(std::string_view name) const {
  ORVANE_ASSIGN_OR_RETURN(const std::wstring wide, step_name(name));
  // Opened as itself: a placeholder's own record holds its size and time, no need to fetch it.
  ORVANE_ASSIGN_OR_RETURN(WinHandle h, nt_open(handle_of(native_.get()), wide, 0, FILE_OPEN, 0, true));
  ORVANE_ASSIGN_OR_RETURN(FileMeta meta, detail::meta_of_handle(h.get()));
  ORVANE_ASSIGN_OR_RETURN(const ReparseVerdict reparse, reparse_of(h.get()));
  meta.is_link = reparse == ReparseVerdict::Link;
  return meta;
}

IoResult<File> Folder::open_read(std::string_view name) const {
  ORVANE_ASSIGN_OR_RETURN(const std::wstring wide, step_name(name));
  ORVANE_ASSIGN_OR_RETURN(
      Entry entry, open_entry(handle_of(native_.get()), wide, FILE_GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE));
  if (entry.is_link) return std::unexpected(link_refusal(name));
  if (::GetFileType(entry.handle.get()) != FILE_TYPE_DISK) return std::unexpected(not_regular_refusal(name));
  return File(native_of(entry.handle.release()));
}

IoResult<File> Folder::open_write(std::string_view name, WriteMode mode) const {
  ORVANE_ASSIGN_OR_RETURN(const std::wstring wide, step_name(name));
  const HANDLE folder = handle_of(native_.get());
  bool occupied = true;
  if (mode != WriteMode::Fresh) {
    const ULONG disposition = mode == WriteMode::Existing ? FILE_OPEN : FILE_OPEN_IF;
    // No FILE_NON_DIRECTORY_FILE: a link to a folder must open as itself, to be replaced. A
    // read-only file is written all the same (a partial download, resumed).
    auto opened = open_entry(folder, wide, FILE_GENERIC_WRITE, disposition, 0);
    if (!opened && is_access_denied(opened.error())) {
      ORVANE_ASSIGN_OR_RETURN(const bool cleared, clear_read_only(folder, wide));
      if (cleared) opened = open_entry(folder, wide, FILE_GENERIC_WRITE, disposition, 0);
    }
    ORVANE_ASSIGN_OR_RETURN(Entry entry, std::move(opened));
    ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, detail::meta_of_handle(entry.handle.get()));
    if (!entry.is_link && meta.is_directory) return std::unexpected(IoError::from_os(ERROR_ACCESS_DENIED));
    if (!entry.is_link && !meta.is_special && meta.link_count == 1) {
      File file(native_of(entry.handle.release()));
      // CREATE_ALWAYS would also reset the file's attributes; only the content is to go.
      if (mode == WriteMode::Truncate && meta.size != 0) ORVANE_TRY(file.set_length(0));
      return file;
    }
    // A link, a name of a file that another name shares, a pipe or a device: never written through.
    if (mode == WriteMode::Existing) {
      return std::unexpected(entry.is_link ? link_refusal(name) : not_regular_refusal(name));
    }
  } else {
    // Whatever file or link is there goes first; a folder stays and fails the call.
    auto there = meta(name);
    if (!there && !there.error().is_not_found()) return std::unexpected(std::move(there).error());
    if (there && there->is_directory && !there->is_link) return std::unexpected(IoError::from_os(ERROR_ACCESS_DENIED));
    occupied = there.has_value();
  }
  if (occupied) ORVANE_TRY(delete_entry(folder, wide));
  ORVANE_ASSIGN_OR_RETURN(WinHandle made,
                          nt_open(folder, wide, FILE_GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, true));
  return File(native_of(made.release()));
}

IoResult<void> Folder::rename(std::string_view name, const Folder& to, std::string_view to_name) const {
  ORVANE_ASSIGN_OR_RETURN(const std::wstring from_wide, step_name(name));
  ORVANE_ASSIGN_OR_RETURN(const std::wstring to_wide, step_name(to_name));
  ORVANE_ASSIGN_OR_RETURN(WinHandle h, nt_open(handle_of(native_.get()), from_wide, DELETE, FILE_OPEN, 0, true));
  // The name follows the fixed part of the record; the target folder is given by its handle.
  const ULONG name_bytes = static_cast<ULONG>(to_wide.size() * sizeof(wchar_t));
  const ULONG size = static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName)) + name_bytes;
  std::vector<std::byte> buffer(std::max<std::size_t>(size, sizeof(FILE_RENAME_INFORMATION)));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = handle_of(to.native_.get());
  info->FileNameLength = name_bytes;
  std::memcpy(info->FileName, to_wide.data(), name_bytes);
  auto moved = set_information(h.get(), info, size, FileRenameInformation);
  // A read-only file in the way is replaced all the same; the moved entry keeps its attributes.
  if (moved || !is_access_denied(moved.error())) return moved;
  ORVANE_ASSIGN_OR_RETURN(const bool cleared, clear_read_only(handle_of(to.native_.get()), to_wide));
  if (!cleared) return moved;
  return set_information(h.get(), info, size, FileRenameInformation);
}

IoResult<void> Folder::remove(std::string_view name) const {
  ORVANE_ASSIGN_OR_RETURN(const std::wstring wide, step_name(name));
  return delete_entry(handle_of(native_.get()), wide);
}

IoResult<void> Folder::flush() const {
  // NTFS journals its metadata; a folder cannot be flushed without administrator rights.
  return {};
}

namespace {

// The names inside the open folder `folder`, as the system spells them.
IoResult<std::vector<std::wstring>> names_inside(HANDLE folder) {
  std::vector<std::wstring> names;
  // Aligned for the records the system writes into it.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  for (FILE_INFO_BY_HANDLE_CLASS what = FileFullDirectoryRestartInfo;; what = FileFullDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(folder, what, buffer.data(), size)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return names;
      return std::unexpected(last_os_error());
    }
    const auto* bytes = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes);
      const std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(name);
      if (record->NextEntryOffset == 0) break;
      bytes += record->NextEntryOffset;
    }
  }
}

// Deletes `name` inside `folder`, opened as itself: a file or link at once, a folder after
// everything in it.
IoResult<void> remove_tree_at(HANDLE folder, const std::wstring& name) {
  {
    ORVANE_ASSIGN_OR_RETURN(WinHandle h, nt_open(folder, name, FILE_LIST_DIRECTORY, FILE_OPEN, 0, true));
    ORVANE_ASSIGN_OR_RETURN(const ReparseVerdict reparse, reparse_of(h.get()));
    ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, detail::meta_of_handle(h.get()));
    if (meta.is_directory && reparse != ReparseVerdict::Link) {
      ORVANE_ASSIGN_OR_RETURN(const std::vector<std::wstring> names, names_inside(h.get()));
      for (const std::wstring& child : names) ORVANE_TRY(remove_tree_at(h.get(), child));
    }
  }
  // Deleted as itself, read-only or not.
  return delete_entry(folder, name);
}

}  // namespace

IoResult<void> Folder::remove_tree(std::string_view name) const {
  ORVANE_ASSIGN_OR_RETURN(const std::wstring wide, step_name(name));
  return remove_tree_at(handle_of(native_.get()), wide);
}

}  // namespace orvane
