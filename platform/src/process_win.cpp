#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <optional>
#include <utility>
#include <vector>

#include "handle_win.hpp"
#include "last_error_win.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/process.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {
namespace {

using detail::last_os_error;
using detail::WinHandle;

static_assert(CREATE_NO_WINDOW == 0x08000000);
static_assert((DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP) == 0x208);

std::wstring environment_value(const wchar_t* name) {
  const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(name, value.data(), needed);
  if (n == 0 || n >= needed) return {};
  value.resize(n);
  return value;
}

bool is_file(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(system_path(std::filesystem::path(path)).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Where a bare program name is looked for: the system folders, then PATH. Unlike CreateProcessW's
// own search, the current folder is never searched, so a file planted there cannot stand in.
std::vector<std::wstring> search_folders() {
  std::vector<std::wstring> folders;
  wchar_t buf[MAX_PATH];
  if (UINT n = ::GetSystemDirectoryW(buf, MAX_PATH); n > 0 && n < MAX_PATH) folders.emplace_back(buf, n);
  if (UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH); n > 0 && n < MAX_PATH) folders.emplace_back(buf, n);
  const std::wstring path = environment_value(L"PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) folders.push_back(std::move(folder));
    start = end + 1;
  }
  return folders;
}

IoResult<std::wstring> resolve_program(const std::string& program) {
  if (program.empty() || program.find_first_of(std::string("\"\0", 2)) != std::string::npos) {
    return std::unexpected(IoError::with_message(IoKind::InvalidInput, "invalid program name"));
  }
  std::wstring name = utf8_to_wide(program);
  if (program.find_first_of("/\\:") != std::string::npos) return name;
  const bool has_extension = program.find('.') != std::string::npos;
  for (const auto& folder : search_folders()) {
    std::wstring base = folder;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    if (!has_extension && is_file(base + name + L".exe")) return base + name + L".exe";
    if (is_file(base + name)) return base + name;
  }
  return std::unexpected(IoError::from_os(ERROR_FILE_NOT_FOUND));
}

// Quoting that the C runtime's argument parser undoes exactly.
void append_argument(std::wstring& cmd, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    cmd.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    cmd += c;
    backslashes = 0;
  }
  cmd.append(backslashes * 2, L'\\');
  cmd += L'"';
}

IoResult<std::wstring> command_line(const std::wstring& program, const std::vector<std::string>& args) {
  // The program name is parsed without escapes; it holds no quotation mark (resolve_program).
  std::wstring cmd = L"\"" + program + L"\"";
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(IoError::with_message(IoKind::InvalidInput, "argument holds a NUL character"));
    }
    cmd += L' ';
    append_argument(cmd, utf8_to_wide(arg));
  }
  return cmd;
}

// A process attribute list that lets a child inherit exactly the given handles and none of the
// others the launcher holds as inheritable. The handles must stay open while the list is used.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = last_os_error();
      return;
    }
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = last_os_error();
    }
  }
  ~InheritOnly() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  [[nodiscard]] const std::optional<IoError>& error() const { return error_; }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  std::optional<IoError> error_;
};

// A started program sees its own path and its working folder as they were given, which older
// programs expect; only one too long for the plain form, which would fail, gets the long form.
std::wstring start_path(const std::wstring& path) {
  return path.size() < MAX_PATH ? path : system_path(std::filesystem::path(path)).native();
}

struct Started {
  WinHandle process;
  WinHandle thread;
  DWORD id = 0;
};

IoResult<Started> create_process(const std::string& program, const std::vector<std::string>& args, DWORD flags,
                                 const std::filesystem::path* working_dir, STARTUPINFOW& startup, bool inherit) {
  auto app = resolve_program(program);
  ORVANE_TRY(app);
  auto cmd = command_line(*app, args);
  ORVANE_TRY(cmd);
  std::wstring cwd;
  if (working_dir) {
    std::error_code ec;
    cwd = start_path(std::filesystem::absolute(*working_dir, ec).wstring());
    if (ec) return std::unexpected(IoError::from_error_code(ec));
  }
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(start_path(*app).c_str(), cmd->data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)) {
    // Some of these messages name the program ("%1 is not a valid Win32 application").
    return std::unexpected(IoError::from_os(static_cast<int>(::GetLastError()), utf16_to_utf8(*app)));
  }
  return Started{WinHandle(info.hProcess), WinHandle(info.hThread), info.dwProcessId};
}

}  // namespace

IoResult<long> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const SpawnOptions& options) {
  DWORD flags = 0;
  if (options.no_window) flags |= CREATE_NO_WINDOW;
  if (options.new_session) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const std::filesystem::path* cwd = options.working_dir ? &*options.working_dir : nullptr;
  // No handle of the launcher's is inherited, inheritable or not.
  auto started = create_process(utf16_to_utf8(program.native()), args, flags, cwd, startup, false);
  ORVANE_TRY(started);
  // Both handles close here: nothing waits for the child.
  return static_cast<long>(started->id);
}

IoResult<std::string> run_and_capture(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inheritable, 0)) return std::unexpected(last_os_error());
  WinHandle read_end(read_raw);
  WinHandle write_end(write_raw);
  if (!::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_os_error());
  // Empty input; the error output is not wanted and must not fill a pipe nobody reads.
  WinHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_device.valid()) return std::unexpected(last_os_error());

  // Only the pipe's write end and the null device reach the child, whatever else is inheritable.
  InheritOnly inherit({null_device.get(), write_end.get()});
  if (inherit.error()) return std::unexpected(*inherit.error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = inherit.get();
  auto started = create_process(program, args, EXTENDED_STARTUPINFO_PRESENT, nullptr, startup.StartupInfo, true);
  ORVANE_TRY(started);
  started->thread.reset();
  write_end.reset();
  null_device.reset();

  std::string out;
  char buf[16 * 1024];
  std::optional<IoError> read_error;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr)) {
      // A broken pipe is the end of the output.
      if (::GetLastError() != ERROR_BROKEN_PIPE) read_error = last_os_error();
      break;
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  read_end.reset();
  ::WaitForSingleObject(started->process.get(), INFINITE);
  if (read_error) return std::unexpected(std::move(*read_error));
  return out;
}

std::vector<std::string> running_process_names() {
  std::vector<std::string> names;
  WinHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    names.push_back(utf16_to_utf8(entry.szExeFile));
  }
  return names;
}

std::filesystem::path user_data_root() {
  if (auto local = environment_path("LOCALAPPDATA"); local && !local->empty()) return *local;
  return {};
}

}  // namespace orvane
