#pragma once
// What the shared test support needs from the operating system: the process id, environment
// variables, running the real tools, a program kept running in the background (nginx), and
// loopback TCP sockets. test_platform_posix.cpp is the POSIX half; test_platform_win.cpp the
// Windows half, where the tools run outside Wine through scripts/wine-tools.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

struct CommandResult;  // test_support.hpp

// True in the Windows build, for the few expectations where the systems differ by design (letter
// case in file names, where the per-user data folder comes from).
[[nodiscard]] bool on_windows();

// The system's codes for failures the suites provoke: errno values here, Win32 error codes on
// Windows. Where the system's message shows, a test expects IoError::from_os(code).text().
struct OsCodes {
  int file_not_found;    // the last step of a path is missing
  int folder_not_found;  // a folder on the way is missing
  int folder_as_file;    // a folder opened and read as a file
};
[[nodiscard]] const OsCodes& os_codes();

// Why the suites cannot make symbolic links here, or nullopt when they can. A test whose fixture
// is a link skips with this reason.
[[nodiscard]] std::optional<std::string> why_no_symlinks();

// Marks the file at `path` read-only: the read-only attribute on Windows, no write permission
// here (where the folder's permissions, not the file's, decide whether it can be replaced or
// deleted).
void set_read_only(const std::filesystem::path& path);
// True when the file at `path` is marked read-only.
[[nodiscard]] bool is_read_only(const std::filesystem::path& path);

// How many names the file at `path` has (std::filesystem answers 1 on Windows whatever the truth).
[[nodiscard]] std::uintmax_t hard_link_count(const std::filesystem::path& path);

// The bytes of a game the system can start and that ends at once: a shell script here, a
// small program built beside the suites on Windows.
[[nodiscard]] std::string stand_in_game();

[[nodiscard]] long current_process_id();

// An environment variable of this process as UTF-8, nullopt when it is not set.
[[nodiscard]] std::optional<std::string> get_environment(const char* name);
// Sets (or, with nullopt, unsets) an environment variable of this process.
void set_environment(const char* name, const std::optional<std::string>& value);

// How many files, sockets and other kernel objects this process holds open: its descriptors
// here, its handles on Windows (where threads and events count too).
[[nodiscard]] std::size_t open_handle_count();

// Lowers, for one scope, the number of descriptors this process may open to `headroom` above
// those open now (the soft RLIMIT_NOFILE). Windows sets no such limit on handles: there it
// lowers nothing, and a test counts open_handle_count() instead.
class OpenFilesLimit {
 public:
  explicit OpenFilesLimit(std::size_t headroom);
  ~OpenFilesLimit();
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;
  // False when the system refused to lower the limit.
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::uint64_t saved_ = 0;
  bool lowered_ = false;
  bool ok_ = false;
};

// Another process holding the lock that LockFile::try_lock takes on `path` (created when
// missing), until release() or the end of this object: a forked child here, a copy of this test
// program on Windows (started with ORVANE_TEST_LOCK_HOLDER set, it takes the lock, says so and
// waits for its standard input to close, before any test runs). The constructor throws
// std::runtime_error when no process can be started.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path);
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // False when the other process could not take the lock.
  [[nodiscard]] bool holding() const { return holding_; }
  // Lets the lock go and waits for the other process to end.
  void release();

 private:
  std::intptr_t process_ = -1;  // a process id here, a process HANDLE on Windows
  std::intptr_t hold_ = -1;     // the write end of the other process's standard input
  bool holding_ = false;
};

// Runs a copy of this test program, with these variables (UTF-8 names and values) set in its
// environment on top of this process's, and waits for it to end; its standard input is empty.
// The copy runs what a hook keyed by those variables does, before any test. Throws
// std::runtime_error when it cannot be started.
[[nodiscard]] CommandResult run_this_program(const std::vector<std::pair<std::string, std::string>>& environment);

// Runs `body` while the system's own certificate store trusts the roots in `certs`, a folder
// laid out as /etc/ssl/certs is ("ca-certificates.crt" and the hashed entries): here in a forked
// child whose private mount namespace lays `certs` over /etc/ssl/certs (the store then holds
// only those roots); on Windows with the bundle's roots added to the machine's Root store for the
// call. Returns what `body` returned, or "unavailable: " and why when the store cannot be changed.
[[nodiscard]] std::string with_system_certificates(const std::filesystem::path& certs,
                                                   const std::function<std::string()>& body);

// Fetches `url` with the system's own HTTPS client and its default trust: curl here, WinHTTP on
// Windows, each in a process of its own started now. exit_code 0 when the body arrived; otherwise output says what
// failed.
[[nodiscard]] CommandResult fetch_with_system_client(const std::string& url);

// `path` as the tools of run_command see it: the path itself here, the Unix path behind Wine's
// drive letters under Wine. For paths written into a tool's own files (nginx's configuration).
[[nodiscard]] std::string tool_path(const std::filesystem::path& path);

// A tool started in the background with empty standard input and its output (standard output
// and error) in `output_file`. The constructor throws std::runtime_error when it cannot start
// the tool; the destructor stops it.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::filesystem::path& output_file);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // False once the tool has ended (by itself or through stop()).
  [[nodiscard]] bool running();
  // Asks the tool to end (SIGTERM), and kills it when it has not ended within five seconds.
  void stop();

 private:
  long id_ = -1;
  bool ended_ = false;
};

// One socket, closed when its owner goes. The handle is an int on POSIX and a SOCKET on Windows.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = kInvalid;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] bool valid() const { return handle_ != kInvalid; }
  [[nodiscard]] std::intptr_t handle() const { return handle_; }
  void close();

  static constexpr std::intptr_t kInvalid = -1;

 private:
  std::intptr_t handle_ = kInvalid;
};

// A non-blocking socket listening on 127.0.0.1 at a free port; throws when it cannot.
struct LoopbackListener {
  Socket socket;
  std::uint16_t port = 0;
};
[[nodiscard]] LoopbackListener listen_on_loopback();

// A port the system just handed out for 127.0.0.1; free again once this returns. Throws when
// there is none.
[[nodiscard]] std::uint16_t free_loopback_port();

// A connected, non-blocking socket from a listener's queue; invalid when none is waiting.
[[nodiscard]] Socket accept_connection(const Socket& listener);
// A blocking connection to 127.0.0.1:`port`; invalid when it is refused.
[[nodiscard]] Socket connect_to_loopback(std::uint16_t port);

enum class Readiness { Ready, TimedOut, Failed };
// Waits up to `millis` for data (or the peer's close, or a waiting connection on a listener).
[[nodiscard]] Readiness wait_readable(const Socket& socket, int millis);
// Waits up to `millis` for room to send.
[[nodiscard]] Readiness wait_writable(const Socket& socket, int millis);

// The socket calls' outcome: > 0 bytes moved, 0 the peer closed (receive only), kRetry nothing
// moved now (would block, or interrupted), kFailed the connection is broken.
constexpr long kRetry = -1;
constexpr long kFailed = -2;
[[nodiscard]] long receive_some(const Socket& socket, char* buffer, std::size_t size);
// Never raises SIGPIPE.
[[nodiscard]] long send_some(const Socket& socket, const char* data, std::size_t size);

}  // namespace orvane::test
