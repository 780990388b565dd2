// Under Wine the real tools (minisign, tar, zstd, gzip, sh, nginx) are Linux programs that a
// Windows program cannot start, so they run in scripts/wine-tools beside it, reached on
// loopback at ORVANE_TOOL_ADDR with the run's ORVANE_TOOL_TOKEN (scripts/wine-run sets both).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, whose types they use.
#include <wincrypt.h>
#include <winhttp.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "orvane/platform/lock_file.hpp"
#include "orvane/platform/native_path.hpp"
#include "test_platform.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace {

// Socket keeps the SOCKET as a std::intptr_t. own maps INVALID_SOCKET to Socket::kInvalid, so an
// unusable socket is stored the same way on both platforms.
SOCKET sock_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }
Socket own(SOCKET s) { return Socket(s == INVALID_SOCKET ? Socket::kInvalid : static_cast<std::intptr_t>(s)); }

// WSAStartup runs once, on the first call, through a function-local static that the language
// initialises once even across threads. A failure is remembered, so every later call throws too.
void ensure_winsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// WSAPoll has no interrupted case here: 0 is a time-out and any negative result a failure.
Readiness wait_for(const Socket& socket, short events, int millis) {
  WSAPOLLFD p{sock_of(socket), events, 0};
  const int n = ::WSAPoll(&p, 1, millis);
  if (n > 0) return Readiness::Ready;
  return n == 0 ? Readiness::TimedOut : Readiness::Failed;
}

// WSAEWOULDBLOCK is Winsock's counterpart of EAGAIN; it and WSAEINTR both become kRetry.
long outcome(int n) {
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  return (error == WSAEWOULDBLOCK || error == WSAEINTR) ? kRetry : kFailed;
}

// The socket is switched to non-blocking after it is created; the result of ioctlsocket is not
// checked.
void set_non_blocking(const Socket& socket) {
  u_long on = 1;
  ::ioctlsocket(sock_of(socket), FIONBIO, &on);
}

// wide and narrow convert between UTF-8 and UTF-16 through native_path and native_text.
std::wstring wide(std::string_view utf8) { return native_path(utf8).native(); }

std::string narrow(std::wstring_view text) { return native_text(std::filesystem::path(text)); }

// An empty value counts as unset, since neither variable is any use empty.
std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the Windows suites through scripts/wine-run");
  }
  return value;
}

// Netstrings ("<length>:<bytes>,"), as scripts/wine-tools reads and writes them.
void put_field(std::string& out, std::string_view field) {
  // For example, "run" is written as 3:run, and an empty field as 0:,.
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ',';
}

// Reads netstrings from a blocking socket through a 64 KiB buffer that is refilled whenever it
// runs out; socket_ must outlive the Reader.
class Reader {
 public:
  explicit Reader(const Socket& socket) : socket_(socket) {}
  std::string field() {
    std::string digits;
    // The length may have at most 13 digits: the size is checked before each append, so a 14th
    // digit throws. An empty length before ':' reaches stoull, which throws std::invalid_argument.
    for (char c = next(); c != ':'; c = next()) {
      if (c < '0' || c > '9' || digits.size() > 12) throw std::runtime_error("tool service: bad answer");
      digits += c;
    }
    std::string out;
    // Bytes are taken one at a time, so a field may span several refills.
    for (std::size_t n = std::stoull(digits); n > 0; --n) out += next();
    if (next() != ',') throw std::runtime_error("tool service: bad answer");
    return out;
  }

 private:
  // A closed or failed connection throws instead of returning part of a field.
  char next() {
    if (pos_ == buffer_.size()) {
      buffer_.resize(65536);
      const int n = ::recv(sock_of(socket_), buffer_.data(), static_cast<int>(buffer_.size()), 0);
      if (n <= 0) throw std::runtime_error("tool service: connection lost");
      buffer_.resize(static_cast<std::size_t>(n));
      pos_ = 0;
    }
    return buffer_[pos_++];
  }
  const Socket& socket_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

// One request to the tool service; its answer's fields. Throws when the service says "error".
std::vector<std::string> tool_request(std::string_view verb, const std::vector<std::string>& args) {
  // The request is a count, then the token, the verb and each argument, all as netstrings; the
  // count covers the fields after it. For verb "stop" with one argument the request starts 1:3,
  // then the token field, then 4:stop, then the argument. The answer has the same shape.
  ensure_winsock();
  const std::string addr = environment_text("ORVANE_TOOL_ADDR");
  const std::size_t colon = addr.rfind(':');
  const auto port = static_cast<std::uint16_t>(std::stoul(addr.substr(colon + 1)));
  const Socket s = connect_to_loopback(port);
  if (!s.valid()) throw std::runtime_error("tool service: cannot connect to " + addr);

  std::string request;
  put_field(request, std::to_string(args.size() + 2));
  put_field(request, environment_text("ORVANE_TOOL_TOKEN"));
  put_field(request, verb);
  for (const auto& a : args) put_field(request, a);
  // send may take only part of the request, so the loop repeats until all of it is sent.
  for (std::string_view left = request; !left.empty();) {
    const int n = ::send(sock_of(s), left.data(), static_cast<int>(left.size()), 0);
    if (n <= 0) throw std::runtime_error("tool service: send failed");
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  Reader reader(s);
  const std::size_t count = std::stoull(reader.field());
  std::vector<std::string> answer;
  for (std::size_t i = 0; i < count; ++i) answer.push_back(reader.field());
  // An answer whose first field is "error" throws, using its second field as the message.
  if (!answer.empty() && answer[0] == "error") {
    throw std::runtime_error("tool service: " + (answer.size() > 1 ? answer[1] : std::string()));
  }
  return answer;
}

constexpr std::string_view kLockHolderVariable = "ORVANE_TEST_LOCK_HOLDER";

// A copy of this program started by LockHolder: takes the lock, answers '1' (or '0') on its
// standard output and holds the lock until its standard input closes. Runs before any test.
const bool kIsLockHolder = [] {
  // Without the variable the flag is false, and this copy goes on to run its tests as usual.
  const auto path = environment_path(kLockHolderVariable);
  if (!path) return false;
  // ExitProcess never returns to this scope, so lock is never destroyed here and is given up only
  // when the process ends.
  auto lock = LockFile::try_lock(*path);
  const char byte = lock ? '1' : '0';
  DWORD moved = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &byte, 1, &moved, nullptr);
  char sink[64];
  // ReadFile fails or reads 0 bytes once the parent closes its end of the pipe.
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), sink, sizeof sink, &moved, nullptr) && moved > 0) {
  }
  ::ExitProcess(0);
}();

// GetModuleFileNameW cuts the path short and returns the full buffer size when the path does not
// fit, so the buffer doubles from MAX_PATH until the length returned is smaller.
std::wstring this_program() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n < buf.size()) return buf.substr(0, n);
    buf.resize(buf.size() * 2);
  }
}

// This process's environment block with one more variable set.
std::wstring environment_with(std::wstring_view name, std::wstring_view value) {
  // The block holds UTF-16 entries, each ending in a null, with one more null after the last. Any
  // existing entry for name is left out, and names are compared case-sensitively.
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == L'=') continue;
      block.append(entry);
      block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  block.append(name);
  block.push_back(L'=');
  block.append(value);
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The certificates of a PEM bundle, each in its DER form.
std::vector<std::vector<BYTE>> pem_certificates(const std::filesystem::path& bundle) {
  // The whole file is read at once; a file that cannot be opened yields no certificates.
  std::ifstream in(bundle, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::vector<BYTE>> out;
  // Each BEGIN marker is paired with the next END marker. A block that fails to decode is skipped,
  // and a BEGIN with no END after it ends the scan.
  for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string one = pem.substr(at, end + kEnd.size() - at);
    DWORD size = 0;
    // The first call asks only for the DER size; the second fills a buffer of that size and may
    // shrink it.
    if (::CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                               nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (::CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                 &size, nullptr, nullptr)) {
        der.resize(size);
        out.push_back(std::move(der));
      }
    }
    // The next search starts from the END marker, past this certificate.
    at = end;
  }
  return out;
}

// Roots added to the machine's Root store for a while. The store is opened for each change and
// closed at once: Wine writes back every root an open store has read, so a store held open would
// put back roots that another test has taken out meanwhile.
class AddedRoots {
 public:
  AddedRoots() = default;
  // Deletes only the certificates this object added, matched by content, then commits the change
  // and frees each context it kept.
  ~AddedRoots() {
    const HCERTSTORE store = open_store();
    if (store == nullptr) return;
    for (PCCERT_CONTEXT mine : added_) {
      if (PCCERT_CONTEXT found =
              ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, mine, nullptr)) {
        ::CertDeleteCertificateFromStore(found);
      }
      ::CertFreeCertificateContext(mine);
    }
    ::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    ::CertCloseStore(store, 0);
  }
  AddedRoots(const AddedRoots&) = delete;
  AddedRoots& operator=(const AddedRoots&) = delete;

  // Adds the roots and writes the store through to the registry, where every other opener of the
  // store reads it. Returns what failed, or an empty text.
  std::string add(const std::vector<std::vector<BYTE>>& roots) {
    const HCERTSTORE store = open_store();
    if (store == nullptr) return "cannot open the machine's Root store: error " + std::to_string(::GetLastError());
    std::string failed;
    for (const auto& der : roots) {
      PCCERT_CONTEXT added = nullptr;
      // CERT_STORE_ADD_NEW fails when the certificate is already in the store. A root that was
      // there before is therefore never added, and never deleted later by this object; that
      // failure stops the loop and is reported.
      if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_NEW, &added)) {
        failed = "cannot add to the Root store: error " + std::to_string(::GetLastError());
        break;
      }
      // The context from the add stays open after CertCloseStore, so the destructor can find the
      // same certificate again.
      added_.push_back(added);
    }
    if (failed.empty() && !::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
      failed = "cannot write the Root store: error " + std::to_string(::GetLastError());
    }
    ::CertCloseStore(store, 0);
    return failed;
  }

 private:
  static HCERTSTORE open_store() {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  }
  std::vector<PCCERT_CONTEXT> added_;
};

// Owns one WinHTTP handle and closes it when destroyed; copying is deleted so no handle is closed
// twice.
class Internet {
 public:
  explicit Internet(HINTERNET handle) : handle_(handle) {}
  ~Internet() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  [[nodiscard]] HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// Failure is reported as exit code 1, with the step's name and GetLastError read straight after
// the failing call.
CommandResult winhttp_failure(std::string_view step) {
  return CommandResult{1, std::string(step) + " failed: error " + std::to_string(::GetLastError())};
}

}  // namespace

// Adds the roots of certs/ca-certificates.crt to the machine's Root store and runs body in this
// process. When added goes out of scope, after body returns or throws, the roots are removed
// again.
std::string with_system_certificates(const std::filesystem::path& certs, const std::function<std::string()>& body) {
  const auto roots = pem_certificates(certs / "ca-certificates.crt");
  if (roots.empty()) return "unavailable: no certificate in " + (certs / "ca-certificates.crt").string();
  AddedRoots added;
  if (const std::string failed = added.add(roots); !failed.empty()) return "unavailable: " + failed;
  return body();
}

namespace {

// Fetches url with WinHTTP in this process. Only status 200 counts as success, with empty output;
// the body is read and thrown away.
CommandResult fetch_here_with_winhttp(const std::string& url) {
  const std::wstring wurl = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with null pointers makes WinHttpCrackUrl point into wurl itself; host and path
  // are copied out at once.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts)) return winhttp_failure("WinHttpCrackUrl");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // No proxy is used, so a loopback server is reached directly. The resolve, connect, send and
  // receive timeouts are each set to 20 seconds.
  const Internet session(
      ::WinHttpOpen(L"orvane-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.get() == nullptr) return winhttp_failure("WinHttpOpen");
  ::WinHttpSetTimeouts(session.get(), 20000, 20000, 20000, 20000);
  const Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (connection.get() == nullptr) return winhttp_failure("WinHttpConnect");
  // TLS is turned on only for an https URL.
  const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  const Internet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, secure));
  if (request.get() == nullptr) return winhttp_failure("WinHttpOpenRequest");
  // Wine matches the host only against DNS names, never against an IP address entry; what is
  // asked here is whether the root is trusted, so the name is not checked.
  DWORD relaxed = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (secure != 0 && !::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &relaxed, sizeof relaxed)) {
    return winhttp_failure("WinHttpSetOption");
  }
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return winhttp_failure("WinHttpSendRequest");
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return winhttp_failure("WinHttpReceiveResponse");
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return winhttp_failure("WinHttpQueryHeaders");
  }
  // Any other status is a failure, with the number as its output.
  if (status != 200) return CommandResult{1, "HTTP status " + std::to_string(status)};
  char buf[16384];
  DWORD got = 0;
  // Reading goes on until WinHttpReadData reports zero bytes, which is the end of the body.
  do {
    if (!::WinHttpReadData(request.get(), buf, sizeof buf, &got)) return winhttp_failure("WinHttpReadData");
  } while (got > 0);
  return CommandResult{0, ""};
}

// A copy of this program started by fetch_with_system_client: it fetches the URL and exits. A
// process reads the system's roots once, so only a new one sees roots added since this one began.
constexpr std::string_view kSystemFetchVariable = "ORVANE_TEST_SYSTEM_FETCH";
// In the child copy, the fetch's output and exit code become the process's own, and
// run_this_program reads them back.
const bool kIsSystemFetcher = [] {
  const auto url = environment_path(kSystemFetchVariable);
  if (!url) return false;
  const CommandResult result = fetch_here_with_winhttp(native_text(*url));
  DWORD moved = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), result.output.data(), static_cast<DWORD>(result.output.size()), &moved,
              nullptr);
  ::ExitProcess(static_cast<UINT>(result.exit_code));
}();

}  // namespace

// The URL reaches the child through its environment, not its command line.
CommandResult fetch_with_system_client(const std::string& url) {
  return run_this_program({{std::string(kSystemFetchVariable), url}});
}

// Counts every kind of handle the process has open, not only files.
std::size_t open_handle_count() {
  DWORD count = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) throw std::runtime_error("GetProcessHandleCount failed");
  return count;
}

// Nothing is lowered here; ok_ is set so callers carry on.
OpenFilesLimit::OpenFilesLimit(std::size_t) : ok_(true) {}

OpenFilesLimit::~OpenFilesLimit() = default;

// Starts a copy of this program with the lock path in ORVANE_TEST_LOCK_HOLDER. That copy, in
// kIsLockHolder, answers through the ready pipe and holds the lock until the hold pipe's write end
// closes.
LockHolder::LockHolder(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE ready_read = nullptr;
  HANDLE ready_write = nullptr;
  HANDLE hold_read = nullptr;
  HANDLE hold_write = nullptr;
  if (!::CreatePipe(&ready_read, &ready_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  if (!::CreatePipe(&hold_read, &hold_write, &inherit, 0)) {
    ::CloseHandle(ready_read);
    ::CloseHandle(ready_write);
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(hold_write, HANDLE_FLAG_INHERIT, 0);
  // The child's standard input is the hold pipe's read end; its output and error are the ready
  // pipe's write end.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = hold_read;
  startup.hStdOutput = ready_write;
  startup.hStdError = ready_write;
  const std::wstring program = this_program();
  std::wstring command_line = L"\"" + program + L"\"";
  std::wstring environment = environment_with(wide(kLockHolderVariable), path.native());
  PROCESS_INFORMATION info{};
  // With inheritance on, only handles marked inheritable pass to the child. The parent closes the
  // child's ends right after, so each side sees end of file when the other closes.
  const BOOL started =
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr, &startup, &info);
  ::CloseHandle(ready_write);
  ::CloseHandle(hold_read);
  if (!started) {
    ::CloseHandle(ready_read);
    ::CloseHandle(hold_write);
    throw std::runtime_error("cannot start a copy of this program");
  }
  ::CloseHandle(info.hThread);
  // Handles are stored as std::intptr_t, with -1 meaning none, as release expects.
  process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
  hold_ = reinterpret_cast<std::intptr_t>(hold_write);
  char byte = 0;
  DWORD moved = 0;
  // A failed read, a short read or a '0' all mean the lock was not taken.
  holding_ = ::ReadFile(ready_read, &byte, 1, &moved, nullptr) && moved == 1 && byte == '1';
  ::CloseHandle(ready_read);
}

// Copies the current UTF-16 environment without the variables being set, then appends each one as
// name=value. An entry is dropped only on an exact name followed by '='.
CommandResult run_this_program(const std::vector<std::pair<std::string, std::string>>& environment) {
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      bool replaced = false;
      for (const auto& var : environment) {
        const std::wstring name = native_path(var.first).native();
        replaced |= entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == L'=';
      }
      if (replaced) continue;
      block.append(entry);
      block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : environment) {
    block.append(native_path(name).native() + L"=" + native_path(value).native());
    block.push_back(L'\0');
  }
  // This extra null ends the block.
  block.push_back(L'\0');
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  // The NUL device, opened inheritable, becomes the child's standard input, so the child never
  // waits on the console.
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  const std::wstring program = this_program();
  std::wstring command_line = L"\"" + program + L"\"";
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &startup, &info);
  ::CloseHandle(out_write);
  // out_write was closed in the parent just above; otherwise ReadFile would never see the end of
  // the pipe.
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    ::CloseHandle(out_read);
    throw std::runtime_error("cannot start a copy of this program");
  }
  ::CloseHandle(info.hThread);
  CommandResult result;
  char buf[4096];
  DWORD moved = 0;
  while (::ReadFile(out_read, buf, sizeof buf, &moved, nullptr) && moved > 0) result.output.append(buf, moved);
  ::CloseHandle(out_read);
  ::WaitForSingleObject(info.hProcess, INFINITE);
  // The exit code is read only after the wait, once the process has ended.
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  result.exit_code = static_cast<int>(code);
  return result;
}

// Closing the hold pipe ends the child's read loop. Waiting for the child means it has exited
// before release returns.
void LockHolder::release() {
  if (hold_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(hold_));
  hold_ = -1;
  if (process_ != -1) {
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(process_), INFINITE);
    ::CloseHandle(reinterpret_cast<HANDLE>(process_));
  }
  process_ = -1;
  holding_ = false;
}

bool on_windows() { return true; }

const OsCodes& os_codes() {
  // A file opened without backup semantics cannot be a folder: Windows answers "access denied".
  static const OsCodes codes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED};
  return codes;
}

std::optional<std::string> why_no_symlinks() {
  return "the Windows suites run under Wine 8, where CreateSymbolicLinkW makes nothing, no junction can be made, "
         "and a link made on the Linux side carries no link tag";
}

void set_read_only(const std::filesystem::path& path) {
  // The other attributes are kept; only the read-only bit is added.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !::SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
    throw std::runtime_error("cannot mark " + path.string() + " read-only");
  }
}

bool is_read_only(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("cannot read the attributes of " + path.string());
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::uintmax_t hard_link_count(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets folders open too, and access 0 asks for nothing beyond reading
  // metadata.
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  if (!ok) throw std::runtime_error("cannot read the file information of " + path.string());
  return info.nNumberOfLinks;
}

std::string stand_in_game() { return read_file(ORVANE_STAND_IN_GAME); }

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

// The first call returns the size needed, counting the final null, and 0 means unset. The second
// call returns the length without the null, and the value is cut to that; ABC needs 4 and gets 3.
std::optional<std::string> get_environment(const char* name) {
  const std::wstring wname = wide(name);
  const DWORD needed = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
  // If the value grew between the two calls, n is not below needed and the value comes back empty.
  value.resize(n < needed ? n : 0);
  return narrow(value);
}

void set_environment(const char* name, const std::optional<std::string>& value) {
  // Through the C runtime, which keeps getenv's copy and the process environment in step.
  // The C runtime cannot hold an empty value (it removes the variable); the process environment
  // can, and is what the launcher reads.
  const std::wstring wname = wide(name);
  // An empty value given to _wputenv_s removes the C runtime's copy. SetEnvironmentVariableW then
  // sets an empty value for an empty string, or removes the variable when value is nullopt.
  if (value && !value->empty()) {
    ::_wputenv_s(wname.c_str(), wide(*value).c_str());
  } else {
    ::_wputenv_s(wname.c_str(), L"");
    ::SetEnvironmentVariableW(wname.c_str(), value ? L"" : nullptr);
  }
}

// The tool service gives back the path under which its Linux tools see this Windows path.
std::string tool_path(const std::filesystem::path& path) { return tool_request("unix-path", {path.string()}).at(0); }

// The service answers with the exit code as text, then the output.
CommandResult run_command(const std::vector<std::string>& argv) {
  const auto answer = tool_request("run", argv);
  return CommandResult{std::stoi(answer.at(0)), answer.at(1)};
}

// The service receives the output file first and the command after it, and answers with an id that
// later running and stop requests name.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& output_file) {
  std::vector<std::string> args{output_file.string()};
  args.insert(args.end(), argv.begin(), argv.end());
  id_ = std::stol(tool_request("start", args).at(0));
}

BackgroundProgram::~BackgroundProgram() {
  try {
    stop();
  } catch (const std::exception&) {
    // The service stops what it started when the suite ends.
  }
}

bool BackgroundProgram::running() {
  // An answer of "0" means the program has ended; until then the service is asked again on each
  // call.
  if (!ended_ && tool_request("running", {std::to_string(id_)}).at(0) == "0") ended_ = true;
  return !ended_;
}

// ended_ is set before the request, so a request that fails is not repeated.
void BackgroundProgram::stop() {
  if (ended_) return;
  ended_ = true;
  (void)tool_request("stop", {std::to_string(id_)});
}

void Socket::close() {
  if (valid()) ::closesocket(sock_of(*this));
  handle_ = kInvalid;
}

LoopbackListener listen_on_loopback() {
  ensure_winsock();
  LoopbackListener l;
  // The socket is created blocking; set_non_blocking switches it after listen succeeds.
  l.socket = own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!l.socket.valid()) throw std::runtime_error("socket failed");
  sockaddr_in addr = loopback(0);
  int len = sizeof addr;
  if (::bind(sock_of(l.socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock_of(l.socket), 16) != 0 ||
      ::getsockname(sock_of(l.socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  set_non_blocking(l.socket);
  l.port = ntohs(addr.sin_port);
  return l;
}

std::uint16_t free_loopback_port() {
  ensure_winsock();
  const Socket s = own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.valid()) throw std::runtime_error("socket failed");
  sockaddr_in addr = loopback(0);
  int len = sizeof addr;
  if (::bind(sock_of(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(sock_of(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  return ntohs(addr.sin_port);
}

Socket accept_connection(const Socket& listener) {
  // On the non-blocking listener, accept fails at once when no client waits. An accepted socket is
  // made non-blocking as well.
  Socket s = own(::accept(sock_of(listener), nullptr, nullptr));
  if (s.valid()) set_non_blocking(s);
  return s;
}

Socket connect_to_loopback(std::uint16_t port) {
  // connect blocks until it connects or is refused; a refusal gives back a closed Socket.
  ensure_winsock();
  Socket s = own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.valid()) return s;
  const sockaddr_in addr = loopback(port);
  if (::connect(sock_of(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) s.close();
  return s;
}

// WSAPoll is asked about normal data only, in either direction.
Readiness wait_readable(const Socket& socket, int millis) { return wait_for(socket, POLLRDNORM, millis); }
Readiness wait_writable(const Socket& socket, int millis) { return wait_for(socket, POLLWRNORM, millis); }

long receive_some(const Socket& socket, char* buffer, std::size_t size) {
  return outcome(::recv(sock_of(socket), buffer, static_cast<int>(size), 0));
}

long send_some(const Socket& socket, const char* data, std::size_t size) {
  // No flag is passed, since Winsock raises no SIGPIPE.
  return outcome(::send(sock_of(socket), data, static_cast<int>(size), 0));
}

}  // namespace orvane::test
