#include "test_platform.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "test_support.hpp"

namespace orvane::test {
namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

Readiness wait_for(const Socket& socket, short events, int millis) {
  pollfd p{fd_of(socket), events, 0};
  const int n = ::poll(&p, 1, millis);
  if (n > 0) return Readiness::Ready;
  if (n == 0 || errno == EINTR) return Readiness::TimedOut;
  return Readiness::Failed;
}

long outcome(ssize_t n) {
  if (n >= 0) return static_cast<long>(n);
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kRetry : kFailed;
}

}  // namespace

long current_process_id() { return static_cast<long>(::getpid()); }

std::optional<std::string> get_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::string tool_path(const std::filesystem::path& path) { return path.string(); }

CommandResult run_command(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  CommandResult result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& output_file) {
  const std::string out_path = output_file.string();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  id_ = pid;
}

BackgroundProgram::~BackgroundProgram() { stop(); }

bool BackgroundProgram::running() {
  if (!ended_ && ::waitpid(static_cast<pid_t>(id_), nullptr, WNOHANG) == id_) ended_ = true;
  return !ended_;
}

void BackgroundProgram::stop() {
  if (ended_) return;
  const auto pid = static_cast<pid_t>(id_);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ended_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ended_ = true;
}

void Socket::close() {
  if (valid()) ::close(fd_of(*this));
  handle_ = kInvalid;
}

LoopbackListener listen_on_loopback() {
  LoopbackListener l;
  l.socket = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!l.socket.valid()) throw std::runtime_error("socket failed");
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd_of(l.socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_of(l.socket), 16) != 0 ||
      ::getsockname(fd_of(l.socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

std::uint16_t free_loopback_port() {
  const Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) throw std::runtime_error("socket failed");
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd_of(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  return ntohs(addr.sin_port);
}

Socket accept_connection(const Socket& listener) {
  return Socket(::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

Socket connect_to_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  const sockaddr_in addr = loopback(port);
  if (::connect(fd_of(s), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) s.close();
  return s;
}

Readiness wait_readable(const Socket& socket, int millis) { return wait_for(socket, POLLIN, millis); }
Readiness wait_writable(const Socket& socket, int millis) { return wait_for(socket, POLLOUT, millis); }

long receive_some(const Socket& socket, char* buffer, std::size_t size) {
  return outcome(::recv(fd_of(socket), buffer, size, 0));
}

long send_some(const Socket& socket, const char* data, std::size_t size) {
  return outcome(::send(fd_of(socket), data, size, MSG_NOSIGNAL));
}

}  // namespace orvane::test
