#pragma once
// What the shared test support needs from the operating system: the process id, environment
// variables, running the real tools, a program kept running in the background (nginx), and
// loopback TCP sockets. test_platform.cpp is the POSIX half; test_platform_win.cpp the Windows
// half, where the tools run outside Wine through scripts/wine-tools.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

[[nodiscard]] long current_process_id();

// An environment variable of this process as UTF-8, nullopt when it is not set.
[[nodiscard]] std::optional<std::string> get_environment(const char* name);
// Sets (or, with nullopt, unsets) an environment variable of this process.
void set_environment(const char* name, const std::optional<std::string>& value);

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
