#include "orvane/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/platform/fs.hpp"
#include "orvane/platform/native_path.hpp"

extern char** environ;

namespace orvane {
namespace {

// A null-terminated argv that borrows the strings it points into.
class ArgVector {
 public:
  ArgVector(const std::string& program, const std::vector<std::string>& args) {
    ptrs_.reserve(args.size() + 2);
    ptrs_.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) ptrs_.push_back(const_cast<char*>(a.c_str()));
    ptrs_.push_back(nullptr);
  }
  [[nodiscard]] char* const* data() const { return ptrs_.data(); }

 private:
  std::vector<char*> ptrs_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// The child keeps only its three standard streams: a descriptor the launcher holds open (the
// origin's connection, a staged file, the sync lock) must not live on in the game or a watcher.
int close_inherited(FileActions& actions) { return ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); }

bool has_folder_part(const std::string& program) { return program.find('/') != std::string::npos; }

// The child starts with no blocked signals and no ignored ones, whatever the launcher set up.
int reset_signals(SpawnAttr& attr, short extra_flags) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (int rc = ::posix_spawnattr_setsigmask(attr.get(), &none); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setsigdefault(attr.get(), &all); rc != 0) return rc;
  return ::posix_spawnattr_setflags(attr.get(),
                                    static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

// posix_spawnp searches PATH for a bare name; a name with a folder part is used as given.
int start(pid_t* pid, const std::string& program, FileActions& actions, SpawnAttr& attr,
          const std::vector<std::string>& args) {
  const ArgVector argv(program, args);
  if (has_folder_part(program)) {
    return ::posix_spawn(pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  }
  return ::posix_spawnp(pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
}

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Nothing waits for a detached child, so a thread of ours reaps it when it ends; orphaning it
// instead would leave the reaping to a PID 1 that may never do it (containers).
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it stays a zombie until the launcher ends.
  }
}

void add_name(std::vector<std::string>& names, std::string name) {
  if (!name.empty() && (names.empty() || names.back() != name)) names.push_back(std::move(name));
}

bool is_pid_name(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

IoResult<long> spawn_detached(const std::filesystem::path& program_path, const std::vector<std::string>& args,
                              const SpawnOptions& options) {
  const std::string& program = program_path.native();
  if (program.empty()) return std::unexpected(IoError::with_message(IoKind::InvalidInput, "empty program name"));
  SpawnAttr attr;
  FileActions actions;
  if (!attr.ok() || !actions.ok()) return std::unexpected(IoError::out_of_memory());

  std::string resolved = program;
  if (options.working_dir) {
    // A relative program path names a file seen from the launcher's folder, not the child's.
    if (has_folder_part(program)) {
      ORVANE_ASSIGN_OR_RETURN(const std::filesystem::path absolute, absolute_path(program_path));
      resolved = absolute.native();
    }
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str()); rc != 0) {
      return std::unexpected(IoError::from_os(rc));
    }
  }
  if (int rc = close_inherited(actions); rc != 0) return std::unexpected(IoError::from_os(rc));
  const short session_flag = options.new_session ? POSIX_SPAWN_SETSID : 0;
  if (int rc = reset_signals(attr, session_flag); rc != 0) return std::unexpected(IoError::from_os(rc));

  pid_t pid = 0;
  if (int rc = start(&pid, resolved, actions, attr, args); rc != 0) return std::unexpected(IoError::from_os(rc));
  reap_in_background(pid);
  return static_cast<long>(pid);
}

IoResult<std::string> run_and_capture(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return std::unexpected(IoError::with_message(IoKind::InvalidInput, "empty program name"));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno());
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  SpawnAttr attr;
  FileActions actions;
  if (!attr.ok() || !actions.ok()) return std::unexpected(IoError::out_of_memory());
  // Empty input; the error output is not wanted and must not fill a pipe nobody reads.
  int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = close_inherited(actions);
  if (rc == 0) rc = reset_signals(attr, 0);
  if (rc != 0) return std::unexpected(IoError::from_os(rc));

  pid_t pid = 0;
  if (rc = start(&pid, program, actions, attr, args); rc != 0) return std::unexpected(IoError::from_os(rc));
  write_end.reset();

  std::string out;
  char buf[16 * 1024];
  std::optional<IoError> read_error;
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      read_error = IoError::from_errno();
      break;
    }
  }
  read_end.reset();
  wait_for(pid);
  if (read_error) return std::unexpected(std::move(*read_error));
  return out;
}

std::vector<std::string> running_process_names() {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (!is_pid_name(pid)) continue;
    // Processes come and go during the walk; one that vanished simply adds nothing.
    if (auto comm = read_whole_file(it->path() / "comm")) {
      if (!comm->empty() && comm->back() == '\n') comm->pop_back();
      add_name(names, std::move(*comm));
    }
    // A program under a compatibility layer shows its own name only in argv[0], often as a
    // Windows path ("C:\Games\Wow.exe").
    if (auto cmdline = read_whole_file(it->path() / "cmdline")) {
      std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
      const auto slash = argv0.find_last_of("/\\");
      if (slash != std::string::npos) argv0.erase(0, slash + 1);
      add_name(names, std::move(argv0));
    }
  }
  return names;
}

std::filesystem::path user_data_root() {
  if (auto local = environment_path("LOCALAPPDATA"); local && !local->empty()) return *local;
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return {};
}

}  // namespace orvane
