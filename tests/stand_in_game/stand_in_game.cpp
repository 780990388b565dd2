// The program the Windows suites start in place of the game, of tasklist and of powershell,
// copied under each name. With none of these variables set it ends at once:
//   ORVANE_STAND_IN_RECORD  a folder, where it writes "<its own file name>.<process id>": its
//                           working folder, how it was started and each argument (see record())
//   ORVANE_STAND_IN_OUTPUT  a file whose bytes it writes to its standard output
//   ORVANE_STAND_IN_ERROR   the same for its standard error
//   ORVANE_STAND_IN_EXIT    its exit code
//   ORVANE_STAND_IN_HOLD    a file: it runs on until that file exists, ten seconds at most
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <shellapi.h>
#include <winternl.h>

#include <optional>
#include <string>

namespace {

std::optional<std::wstring> environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
  if (n == 0 || n >= 32768) return std::nullopt;
  return std::wstring(value, n);
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void copy_file_to(const std::wstring& path, HANDLE out) {
  HANDLE in = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    DWORD written = 0;
    ::WriteFile(out, buf, n, &written, nullptr);
  }
  ::CloseHandle(in);
}

// One "key value" line per fact, then each argument after the program as "[argument]":
//   cwd       the working folder
//   console   yes when it has a console (CREATE_NO_WINDOW gives it one of its own)
//   window    yes when that console has a window
//   detached  yes when it was started with DETACHED_PROCESS: its console handle is none at all
//   group     new when it leads a process group of its own (CREATE_NEW_PROCESS_GROUP, which
//             also turns Ctrl+C off for it), else shared
std::string record() {
  wchar_t cwd[32768];
  const DWORD cwd_size = ::GetCurrentDirectoryW(32768, cwd);
  // The first fields of RTL_USER_PROCESS_PARAMETERS that the SDK leaves unnamed: the console
  // handle and the console flags, whose lowest bit is the new group's Ctrl+C switch.
  PROCESS_BASIC_INFORMATION basic{};
  ::NtQueryInformationProcess(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr);
  const auto* parameters = basic.PebBaseAddress->ProcessParameters;
  const HANDLE console_handle = parameters->Reserved2[0];
  const auto console_flags = reinterpret_cast<std::uintptr_t>(parameters->Reserved2[1]);
  const bool detached = console_handle == nullptr || console_handle == reinterpret_cast<HANDLE>(-1);
  std::string out = "cwd " + utf8(std::wstring_view(cwd, cwd_size)) + "\n";
  out += std::string("console ") + (::GetConsoleCP() != 0 ? "yes" : "no") + "\n";
  out += std::string("window ") + (::GetConsoleWindow() != nullptr ? "yes" : "no") + "\n";
  out += std::string("detached ") + (detached ? "yes" : "no") + "\n";
  out += std::string("group ") + ((console_flags & 1) != 0 ? "new" : "shared") + "\n";
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) out += "[" + utf8(argv[i]) + "]\n";
  ::LocalFree(argv);
  return out;
}

// Written aside and moved into place, so that a test never reads half a record.
void write_record(const std::wstring& folder) {
  wchar_t self[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
  std::wstring name(self, n);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  name = name.substr(0, name.rfind(L'.'));
  const std::wstring path = folder + L"\\" + name + L"." + std::to_wstring(::GetCurrentProcessId());
  const std::wstring part = path + L".part";
  const std::string text = record();
  HANDLE out = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(out);
  ::MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  if (const auto folder = environment(L"ORVANE_STAND_IN_RECORD")) write_record(*folder);
  if (const auto output = environment(L"ORVANE_STAND_IN_OUTPUT"))
    copy_file_to(*output, ::GetStdHandle(STD_OUTPUT_HANDLE));
  if (const auto error = environment(L"ORVANE_STAND_IN_ERROR")) copy_file_to(*error, ::GetStdHandle(STD_ERROR_HANDLE));
  if (const auto hold = environment(L"ORVANE_STAND_IN_HOLD")) {
    for (int i = 0; i < 500 && ::GetFileAttributesW(hold->c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(20);
  }
  const auto code = environment(L"ORVANE_STAND_IN_EXIT");
  return code ? std::stoi(*code) : 0;
}
