// Under Wine the real tools (minisign, tar, zstd, gzip, sh, nginx) are Linux programs that a
// Windows program cannot start, so they run in scripts/wine-tools beside it, reached on
// loopback at ORVANE_TOOL_ADDR with the run's ORVANE_TOOL_TOKEN (scripts/wine-run sets both).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "test_platform.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace {

SOCKET sock_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }
Socket own(SOCKET s) { return Socket(s == INVALID_SOCKET ? Socket::kInvalid : static_cast<std::intptr_t>(s)); }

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

Readiness wait_for(const Socket& socket, short events, int millis) {
  WSAPOLLFD p{sock_of(socket), events, 0};
  const int n = ::WSAPoll(&p, 1, millis);
  if (n > 0) return Readiness::Ready;
  return n == 0 ? Readiness::TimedOut : Readiness::Failed;
}

long outcome(int n) {
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  return (error == WSAEWOULDBLOCK || error == WSAEINTR) ? kRetry : kFailed;
}

void set_non_blocking(const Socket& socket) {
  u_long on = 1;
  ::ioctlsocket(sock_of(socket), FIONBIO, &on);
}

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run the Windows suites through scripts/wine-run");
  }
  return value;
}

// Netstrings ("<length>:<bytes>,"), as scripts/wine-tools reads and writes them.
void put_field(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ',';
}

class Reader {
 public:
  explicit Reader(const Socket& socket) : socket_(socket) {}
  std::string field() {
    std::string digits;
    for (char c = next(); c != ':'; c = next()) {
      if (c < '0' || c > '9' || digits.size() > 12) throw std::runtime_error("tool service: bad answer");
      digits += c;
    }
    std::string out;
    for (std::size_t n = std::stoull(digits); n > 0; --n) out += next();
    if (next() != ',') throw std::runtime_error("tool service: bad answer");
    return out;
  }

 private:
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
  for (std::string_view left = request; !left.empty();) {
    const int n = ::send(sock_of(s), left.data(), static_cast<int>(left.size()), 0);
    if (n <= 0) throw std::runtime_error("tool service: send failed");
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  Reader reader(s);
  const std::size_t count = std::stoull(reader.field());
  std::vector<std::string> answer;
  for (std::size_t i = 0; i < count; ++i) answer.push_back(reader.field());
  if (!answer.empty() && answer[0] == "error") {
    throw std::runtime_error("tool service: " + (answer.size() > 1 ? answer[1] : std::string()));
  }
  return answer;
}

}  // namespace

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

std::optional<std::string> get_environment(const char* name) {
  const std::wstring wname = wide(name);
  const DWORD needed = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
  value.resize(n < needed ? n : 0);
  return narrow(value);
}

void set_environment(const char* name, const std::optional<std::string>& value) {
  // Through the C runtime, which keeps getenv's copy and the process environment in step.
  const std::wstring wname = wide(name);
  if (value && !value->empty()) {
    ::_wputenv_s(wname.c_str(), wide(*value).c_str());
  } else {
    ::_wputenv_s(wname.c_str(), L"");
    ::SetEnvironmentVariableW(wname.c_str(), nullptr);
  }
}

std::string tool_path(const std::filesystem::path& path) { return tool_request("unix-path", {path.string()}).at(0); }

CommandResult run_command(const std::vector<std::string>& argv) {
  const auto answer = tool_request("run", argv);
  return CommandResult{std::stoi(answer.at(0)), answer.at(1)};
}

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
  if (!ended_ && tool_request("running", {std::to_string(id_)}).at(0) == "0") ended_ = true;
  return !ended_;
}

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
  Socket s = own(::accept(sock_of(listener), nullptr, nullptr));
  if (s.valid()) set_non_blocking(s);
  return s;
}

Socket connect_to_loopback(std::uint16_t port) {
  ensure_winsock();
  Socket s = own(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.valid()) return s;
  const sockaddr_in addr = loopback(port);
  if (::connect(sock_of(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) s.close();
  return s;
}

Readiness wait_readable(const Socket& socket, int millis) { return wait_for(socket, POLLRDNORM, millis); }
Readiness wait_writable(const Socket& socket, int millis) { return wait_for(socket, POLLWRNORM, millis); }

long receive_some(const Socket& socket, char* buffer, std::size_t size) {
  return outcome(::recv(sock_of(socket), buffer, static_cast<int>(size), 0));
}

long send_some(const Socket& socket, const char* data, std::size_t size) {
  return outcome(::send(sock_of(socket), data, static_cast<int>(size), 0));
}

}  // namespace orvane::test
