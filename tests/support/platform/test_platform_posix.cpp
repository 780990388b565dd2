/*
 * Carries out the test support's platform hooks on POSIX with direct system calls. Child processes
 * start with fork, plus exec for other programs, and their combined standard output and error come
 * back through a pipe; the parent reads that pipe to end of file before it reaps the child. A
 * Socket's handle is its file descriptor, and outcome turns every send and receive result into a
 * byte count, kRetry or kFailed. LockHolder and with_system_certificates do their work in a forked
 * child, so the lock and the mount namespace stay apart from the test process. OpenFilesLimit
 * lowers the descriptor limit and restores it when destroyed.
 */
#include "test_platform.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "test_support.hpp"

namespace orvane::test {
namespace {

// Reads the child's output from `fd` to its end, closes it, and waits for the child.
CommandResult output_and_exit(int fd, pid_t pid) {
  CommandResult result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports -1, so it cannot be taken for an exit status; 127 from a
  // failed exec stays an ordinary code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// On POSIX the Socket handle is the file descriptor itself, narrowed back to int for the system
// calls.
int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

// Port 0 asks the kernel to choose a free port at bind; callers read the chosen one back with
// getsockname.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A negative millis makes poll wait without limit. An interrupted poll is reported as a time-out,
// so the caller polls again instead of failing.
Readiness wait_for(const Socket& socket, short events, int millis) {
  pollfd p{fd_of(socket), events, 0};
  const int n = ::poll(&p, 1, millis);
  if (n > 0) return Readiness::Ready;
  if (n == 0 || errno == EINTR) return Readiness::TimedOut;
  return Readiness::Failed;
}

// recv returns 0 when the peer has closed, and that stays 0 here. Would-block and interrupted
// calls become kRetry so callers loop; every other error becomes kFailed.
long outcome(ssize_t n) {
  if (n >= 0) return static_cast<long>(n);
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kRetry : kFailed;
}

// Lays `certs` over the system's certificate folder in a private mount namespace, so what
// libcurl and OpenSSL read by default is exactly that folder. Returns why not, when the kernel
// refuses.
std::optional<std::string> shadow_system_certificates(const std::filesystem::path& certs) {
  // Each failure is reported as the step's name followed by strerror(errno), read straight after
  // the failing call.
  const auto failed = [](std::string_view step) { return std::string(step) + ": " + std::strerror(errno); };
  // Root can unshare the mount namespace directly. Any other user first needs a new user
  // namespace, where it is mapped to root and so gains the right to mount.
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
  } else {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return failed("unshare");
    // setgroups must be denied before an unprivileged process may write its gid_map. Each map
    // shows the outer uid or gid as 0 inside, over a range of one id.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  // Marking every mount private first keeps the bind mount below from spreading back to the parent
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mount private");
  // The bind covers /etc/ssl/certs only inside this namespace, which belongs to the forked child
  // alone.
  if (::mount(certs.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) return failed("bind mount");
  return std::nullopt;
}

}  // namespace

// Runs body in a forked child whose certificate folder is shadowed, and returns the text body
// produced, sent back through a pipe. A refusal comes back as text beginning with "unavailable: ".
// Anything body changes in memory stays in the child; only its returned string reaches the caller.
std::string with_system_certificates(const std::filesystem::path& certs, const std::function<std::string()>& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "unavailable: pipe: " + std::string(std::strerror(errno));
  const pid_t pid = ::fork();
  // The child (pid 0) closes its copy of the read end, so the parent's read loop ends once the
  // child's write end closes.
  if (pid == 0) {
    ::close(pipefd[0]);
    const std::optional<std::string> refused = shadow_system_certificates(certs);
    // The child leaves through _exit, so it runs no static destructors or atexit handlers that
    // belong to the parent's copy of the program.
    const std::string out = refused ? "unavailable: " + *refused : body();
    (void)!::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  // The parent has already closed its write end, otherwise the read below would never see end of
  // file.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  // The pipe is read before any wait, so a child writing more than the pipe holds is never
  // blocked. The child's exit status is not used, only its text.
  if (pid < 0) return "unavailable: fork failed";
  ::waitpid(pid, nullptr, 0);
  return out;
}

CommandResult fetch_with_system_client(const std::string& url) {
  // -q ignores any curl config file so only defaults apply, and -sS hides progress but keeps
  // errors. The body goes to /dev/null, so the output holds only curl's error text, and the fetch
  // stops after 20 seconds.
  return run_command({"curl", "-q", "-sS", "-o", "/dev/null", "--max-time", "20", url});
}

bool on_windows() { return false; }

const OsCodes& os_codes() {
  // The first two codes are both ENOENT here, while the Windows side has two different codes for
  // them.
  static const OsCodes codes{ENOENT, ENOENT, EISDIR};
  return codes;
}

std::optional<std::string> why_no_symlinks() { return std::nullopt; }

// A minimal shell script that exits with status 0 at once.
std::string stand_in_game() { return "#!/bin/sh\nexit 0\n"; }

void set_read_only(const std::filesystem::path& path) {
  using std::filesystem::perms;
  // Only the write bits are removed; read and execute bits stay as they were.
  std::filesystem::permissions(path, perms::owner_write | perms::group_write | perms::others_write,
                               std::filesystem::perm_options::remove);
}

bool is_read_only(const std::filesystem::path& path) {
  // Only the owner's write bit decides the answer.
  return (std::filesystem::status(path).permissions() & std::filesystem::perms::owner_write) ==
         std::filesystem::perms::none;
}

std::uintmax_t hard_link_count(const std::filesystem::path& path) { return std::filesystem::hard_link_count(path); }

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

std::size_t open_handle_count() {
  namespace fs = std::filesystem;
  // The listing's own descriptor is one of them.
  const auto n = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  // The n > 0 test keeps an empty listing from becoming a huge unsigned count.
  return static_cast<std::size_t>(n > 0 ? n - 1 : 0);
}

// Lowers only the soft limit, to the descriptors open now plus headroom, and never raises it. For
// example, 12 open with headroom 3 asks for 15. setrlimit is called even when the limit is
// unchanged, and ok_ is false when getrlimit or setrlimit fails.
OpenFilesLimit::OpenFilesLimit(std::size_t headroom) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  saved_ = limit.rlim_cur;
  const auto wanted = static_cast<rlim_t>(open_handle_count() + headroom);
  if (wanted < limit.rlim_cur) limit.rlim_cur = wanted;
  lowered_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  ok_ = lowered_;
}

// Restores the saved soft limit only if the constructor lowered it; the hard limit is written back
// as getrlimit reads it now.
OpenFilesLimit::~OpenFilesLimit() {
  rlimit limit{};
  if (!lowered_ || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = static_cast<rlim_t>(saved_);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Forks a child that takes an exclusive flock on path and keeps it until the write end of the hold
// pipe, stored in hold_, is closed. The ready pipe carries one byte saying whether the lock was
// taken. Both pipes are close-on-exec, so programs the tests exec do not inherit them.
LockHolder::LockHolder(const std::filesystem::path& path) {
  const std::string file = path.string();
  int ready[2];
  int hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw std::runtime_error("pipe");
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Async-signal-safe calls only: the test program may run other threads.
    ::close(hold[1]);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // LOCK_NB makes a lock held elsewhere answer '0' at once instead of blocking the constructor.
    char byte = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    // read returns 0 only when every write end of hold is closed; the child closed its own, so the
    // parent's end decides.
    while (::read(hold[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  if (child < 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    throw std::runtime_error("fork failed");
  }
  process_ = child;
  hold_ = hold[1];
  char byte = 0;
  // The parent closed the child's pipe ends above, so a child that died before writing gives end
  // of file here instead of a hang; that short read counts as not holding.
  holding_ = ::read(ready[0], &byte, 1) == 1 && byte == '1';
  ::close(ready[0]);
}

// Closing hold_ ends the child's read loop; the child exits, which drops its descriptor and the
// flock with it, and is reaped here. A second call does nothing, since both members are reset to
// -1.
void LockHolder::release() {
  if (hold_ >= 0) ::close(static_cast<int>(hold_));
  hold_ = -1;
  if (process_ > 0) ::waitpid(static_cast<pid_t>(process_), nullptr, 0);
  process_ = -1;
  holding_ = false;
}

// Runs a fresh copy of the current executable through /proc/self/exe with the given variables set,
// and returns its combined output and exit code.
CommandResult run_this_program(const std::vector<std::pair<std::string, std::string>>& environment) {
  // Everything the child needs is made before the fork: it then calls only exec.
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An entry is dropped only when the name matches exactly and is followed by '='. With FOO
    // given, FOOBAR=1 is kept and FOO=1 is dropped.
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& var) {
      return entry.size() > var.first.size() && entry.starts_with(var.first) && entry[var.first.size()] == '=';
    });
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into entries, which must stay alive and unchanged until execve.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The path is a writable array because argv needs char* rather than const char*.
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  // dup2 clears close-on-exec on the new descriptors 1 and 2, so these survive exec while the
  // original pipe ends close. Exit status 127 marks a failed exec, as shells do.
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execve(program, argv, envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  if (pid < 0) {
    ::close(pipefd[0]);
    throw std::runtime_error("fork failed");
  }
  return output_and_exit(pipefd[0], pid);
}

// On POSIX the tools are native programs, so their paths pass through unchanged.
std::string tool_path(const std::filesystem::path& path) { return path.string(); }

// argv[0] names the program, which execvp looks up on PATH. The char* array is built in the child,
// after the fork, and points into argv's strings.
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
  return output_and_exit(pipefd[0], pid);
}

// Starts argv in the background with its output written over output_file, and throws if the fork
// fails. The parent keeps only the pid. If the file cannot be opened, the child keeps the standard
// streams it inherited.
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
  // WNOHANG returns at once. A reaped pid cannot be waited for again, so ended_ remembers that it
  // ended.
  if (!ended_ && ::waitpid(static_cast<pid_t>(id_), nullptr, WNOHANG) == id_) ended_ = true;
  return !ended_;
}

// Sends SIGTERM, then checks 250 times at 20 ms intervals (5 seconds in all), then sends SIGKILL
// and waits without limit.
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

// The handle is reset to kInvalid, so a second close does nothing.
void Socket::close() {
  if (valid()) ::close(fd_of(*this));
  handle_ = kInvalid;
}

LoopbackListener listen_on_loopback() {
  LoopbackListener l;
  // The listener is non-blocking, so accept4 fails with EAGAIN rather than waiting when no client
  // is queued.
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

// Lets the kernel choose a free loopback port and reports its number without listening on it.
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
  // Accepted sockets are non-blocking and close-on-exec from the start; accept4 sets both flags in
  // the same call.
  return Socket(::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

// The connecting socket stays blocking, so connect waits for the handshake. A refused connection
// gives back a closed Socket rather than an exception.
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
  // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, which would end the test
  // program; the call fails with EPIPE instead, which maps to kFailed.
  return outcome(::send(fd_of(socket), data, size, MSG_NOSIGNAL));
}

}  // namespace orvane::test
