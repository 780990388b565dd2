// Linux only (left out of the Windows build): the POSIX half of the platform layer, checked
// through /proc, sessions and signals; platform_win_test.cpp checks the Windows half.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "orvane/platform/free_space.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/memory.hpp"
#include "orvane/platform/process.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Writes the script and then sets its mode outright: owner read, write and execute, group read and
// execute. The detached-start tests run these files as programs through their #! line, so without
// the execute bit the start would fail.
void make_executable(const fs::path& path, std::string_view text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// ---- file metadata ----

TEST(FileMeta, WriteTimeIsWindowsFileTime) {
  // One time to stamp on the file. Seconds and nanos form the POSIX timespec; ticks is the
  // expected count of 100 ns steps since 1601, the Windows file time.
  struct Case {
    std::string_view doc;
    std::int64_t seconds;
    long nanos;
    std::uint64_t ticks;
  };
  // Worked case: 1700000000 s plus the 11644473600 s between 1601 and 1970 is 13344473600 s, or
  // 133444736000000000 ticks. 123456789 ns adds 1234567 ticks, because the last two digits are
  // dropped rather than rounded. For -1 s with 999999900 ns, the 1601 offset brings it to
  // 11644473599 s plus 9999999 ticks.
  const Case cases[] = {
      {"the unix epoch", 0, 0, 116444736000000000},
      {"a sub-second time", 1700000000, 123456789, 133444736001234567},
      {"the last 100 ns step of a second", 1700000000, 999999999, 133444736009999999},
      {"just before 1970", -1, 999999900, 116444735999999999},
      {"in 1960", -315619200, 250000000, 113288544002500000},
  };
  TempDir dir;
  const fs::path file = dir / "f.bin";
  write_file(file, "12345");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // Access and modification times get the same value. Flag 0 follows links, and AT_FDCWD lets a
    // relative path resolve against the current folder.
    const timespec times[2] = {{c.seconds, c.nanos}, {c.seconds, c.nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << std::strerror(errno);
    auto meta = file_meta(file);
    ASSERT_TRUE(meta) << meta.error().text();
    EXPECT_EQ(meta->write_ticks, c.ticks);
    EXPECT_EQ(meta->size, 5u);
    EXPECT_FALSE(meta->is_directory);
    // The state's rule gives back the file's own time, to 100 ns.
    const std::uint64_t t = meta->write_ticks;
    // Integer division and the 1601 offset give back the whole seconds even for the negative
    // cases. For -1 s, t / 10^7 is 11644473599, which is -1 after the subtraction.
    EXPECT_EQ(static_cast<std::int64_t>(t / 10000000) - 11644473600, c.seconds);
    // Nanoseconds come back only to 100 ns. For example, 123456789 becomes 123456700 on both
    // sides: 1234567 ticks times 100, and 123456789 / 100 * 100.
    EXPECT_EQ((t % 10000000) * 100, static_cast<std::uint64_t>(c.nanos) / 100 * 100);
  }
}

// file_meta reports the link's target, not the link itself. Every way a path can fail to exist
// must come back as not found.
TEST(FileMeta, FollowsLinksAndReportsMissingAsNotFound) {
  TempDir dir;
  write_file(dir / "target.bin", "0123456789");
  fs::create_symlink(dir / "target.bin", dir / "link.bin");
  fs::create_directory(dir / "folder");

  auto linked = file_meta(dir / "link.bin");
  ASSERT_TRUE(linked) << linked.error().text();
  EXPECT_EQ(linked->size, 10u);
  EXPECT_EQ(linked->write_ticks, file_meta(dir / "target.bin")->write_ticks);

  auto folder = file_meta(dir / "folder");
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_TRUE(folder->is_directory);

  // The third path runs through a regular file as if it were a folder. POSIX reports that as "not
  // a directory" rather than "no such file", and the test requires both to count as not found.
  for (const fs::path& missing : {dir / "absent.bin", dir / "absent" / "x.bin", dir / "target.bin" / "x.bin"}) {
    SCOPED_TRACE(missing.string());
    auto meta = file_meta(missing);
    ASSERT_FALSE(meta);
    EXPECT_TRUE(meta.error().is_not_found()) << meta.error().text();
  }
  // Removing the target leaves the link dangling. Following it then fails, which must also read as
  // not found rather than as some other error.
  fs::remove(dir / "target.bin");
  auto dangling = file_meta(dir / "link.bin");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().is_not_found());
}

// ---- copy, flush, rename, read ----

TEST(FileOps, CopyReplacesTheTargetWithTheSourceBytes) {
  struct Case {
    std::string_view doc;
    std::string source;
    // nullopt means no target file exists before the copy.
    std::optional<std::string> old_target;
  };
  // 3 MiB + 17 bytes does not divide evenly into usual buffer sizes. The 4 MiB target under a
  // 5-byte source checks that the old tail is cut off. The empty source checks that a copy can
  // produce a zero-length file.
  const Case cases[] = {
      {"several MiB onto nothing", test::random_content(3 * 1024 * 1024 + 17, 1), std::nullopt},
      {"onto a longer file", "short", test::random_content(4 * 1024 * 1024, 2)},
      {"an empty file onto a file", "", "old content"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    write_file(dir / "src.bin", c.source);
    // Clears the previous case's target, so a nullopt case really starts with nothing at the
    // destination.
    fs::remove(dir / "dst.bin");
    if (c.old_target) write_file(dir / "dst.bin", *c.old_target);
    auto copied = copy_file_replace(dir / "src.bin", dir / "dst.bin");
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(read_file(dir / "dst.bin"), c.source);
    // The copy must leave the source's bytes untouched.
    EXPECT_EQ(read_file(dir / "src.bin"), c.source);
  }
}

// The destination is a symlink to another file. The copy has to put a regular file in the link's
// place; writing through it would overwrite outside.bin.
TEST(FileOps, CopyReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  write_file(dir / "outside.bin", "outside");
  write_file(dir / "src.bin", "payload");
  fs::create_symlink(dir / "outside.bin", dir / "dst.bin");
  auto copied = copy_file_replace(dir / "src.bin", dir / "dst.bin");
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_FALSE(fs::is_symlink(dir / "dst.bin"));
  EXPECT_EQ(read_file(dir / "dst.bin"), "payload");
  EXPECT_EQ(read_file(dir / "outside.bin"), "outside");
}

// Three failing copies: missing source, a folder as source, and a target whose folder is missing.
// The two with an existing target must leave "keep me" in it.
TEST(FileOps, CopyFailuresLeaveTheTargetAlone) {
  TempDir dir;
  write_file(dir / "dst.bin", "keep me");
  auto missing = copy_file_replace(dir / "absent.bin", dir / "dst.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(read_file(dir / "dst.bin"), "keep me");

  fs::create_directory(dir / "folder");
  EXPECT_FALSE(copy_file_replace(dir / "folder", dir / "dst.bin"));
  EXPECT_EQ(read_file(dir / "dst.bin"), "keep me");

  auto no_folder = copy_file_replace(dir / "dst.bin", dir / "absent" / "x.bin");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is_not_found());
}

// Flushing a missing file must fail as not found and must not create the file. Flushing a missing
// folder must fail too.
TEST(FileOps, FlushKeepsContentAndNeverCreates) {
  TempDir dir;
  write_file(dir / "file.bin", "content");
  auto flushed = flush_file_to_disk(dir / "file.bin");
  ASSERT_TRUE(flushed) << flushed.error().text();
  EXPECT_EQ(read_file(dir / "file.bin"), "content");

  auto missing = flush_file_to_disk(dir / "absent.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_FALSE(fs::exists(dir / "absent.bin"));

  auto folder = flush_folder(dir.path());
  EXPECT_TRUE(folder) << folder.error().text();
  EXPECT_FALSE(flush_folder(dir / "absent"));
}

TEST(FileOps, RenameReplacesTheTarget) {
  TempDir dir;
  write_file(dir / "new.bin", "new");
  write_file(dir / "target.bin", "old and longer");
  auto renamed = rename_replace(dir / "new.bin", dir / "target.bin");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(read_file(dir / "target.bin"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.bin"));

  // The source was moved by the first rename. Repeating the rename must fail as not found and
  // leave the earlier result in place.
  auto missing = rename_replace(dir / "new.bin", dir / "target.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(read_file(dir / "target.bin"), "new");
}

TEST(FileOps, ReadWholeFile) {
  TempDir dir;
  // 200 KiB + 3 bytes is not a whole number of pages or typical read blocks.
  const std::string big = test::random_content(200 * 1024 + 3, 3);
  // Large enough to be read into a block that is advised to be used whole.
  const std::string large = test::random_content((5 << 20) + 3, 4);
  write_file(dir / "empty.bin", "");
  write_file(dir / "big.bin", big);
  write_file(dir / "large.bin", large);
  fs::create_directory(dir / "folder");

  // value_or("x") tells an empty successful read apart from a failure, which would yield "x".
  EXPECT_EQ(read_whole_file(dir / "empty.bin").value_or("x"), "");
  EXPECT_EQ(read_whole_file(dir / "big.bin").value_or(""), big);
  EXPECT_EQ(read_whole_file(dir / "large.bin").value_or(""), large);
  // Reports a size of 0 although it has content.
  EXPECT_EQ(read_whole_file("/proc/self/comm").value_or(""), read_file("/proc/self/comm"));
  // A folder cannot be read whole, so the call must fail.
  EXPECT_FALSE(read_whole_file(dir / "folder"));
  auto missing = read_whole_file(dir / "absent.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(DenseUse, TheAdviceLeavesEveryBlockAsItWas) {
  // 9 MiB + 5 bytes spans many pages and ends on a partial one.
  std::vector<std::uint8_t> block((9 << 20) + 5);
  // Each byte is the low 8 bits of i * 131 + 7, so its value depends on its offset. A zeroed,
  // dropped or shifted page would show up in the comparison.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::vector<std::uint8_t> before = block;
  // Whole, from an odd place, small, and empty.
  advise_dense_use(block.data(), block.size());
  advise_dense_use(block.data() + 3, block.size() - 3);
  advise_dense_use(block.data() + 1, 100);
  // The advice is only a hint about how the memory will be used. None of these calls, including
  // the null and empty one, may change a byte or fail.
  advise_dense_use(nullptr, 0);
  EXPECT_EQ(block, before);
}

// ---- free space ----

TEST(FreeSpace, MatchesDf) {
  TempDir dir;
  SystemFreeSpace query;
  // The free byte count for the volume holding the temporary folder is compared with df's figure
  // for the same path.
  auto free = query.free_bytes(dir.path());
  ASSERT_TRUE(free) << free.error().text();
  auto df = test::run_command({"df", "--output=avail", "-B1", dir.path().string()});
  ASSERT_EQ(df.exit_code, 0) << df.output;
  // df prints a header line first, so the number starts after the first newline. stoull skips the
  // spaces df pads it with.
  const std::uint64_t df_free = std::stoull(df.output.substr(df.output.find('\n') + 1));
  // Other programs write to the same volume meanwhile.
  const std::uint64_t slack = std::max<std::uint64_t>(64u << 20, df_free / 100);
  const std::uint64_t diff = *free > df_free ? *free - df_free : df_free - *free;
  EXPECT_LE(diff, slack) << "ours " << *free << ", df " << df_free;

  // A path that does not exist must fail as not found, not report the parent volume's space.
  auto missing = query.free_bytes(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

// ---- detached starts ----

// Records its folder, process id, session id and arguments, then renames the record into place.
constexpr std::string_view kRecorder =
    "#!/bin/sh\n"
    "out=\"$(pwd -P)/record.txt\"\n"
    "{ printf 'cwd=%s\\n' \"$(pwd -P)\"; printf 'pid=%s\\n' \"$$\";\n"
    "  printf 'sid=%s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\";\n"
    "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

// The program is named three ways: by absolute path, by path relative to the test's current
// folder, and by bare name on PATH. In the relative case the child works in a different folder, so
// the start has to resolve the name against the caller's folder, not options.working_dir.
TEST(SpawnDetached, StartsInItsFolderWithTheArgumentsUnchanged) {
  enum class Program { Absolute, Relative, BareOnPath };
  struct Case {
    std::string_view doc;
    Program program;
    bool new_session;
  };
  const Case cases[] = {
      {"absolute path, new session", Program::Absolute, true},
      {"path relative to the launcher's folder", Program::Relative, false},
      {"bare name found on PATH", Program::BareOnPath, true},
  };
  // The recorder prints each argument in brackets, so an empty one shows as [] and any splitting
  // or joining would show up. The quotes, shell characters, a leading dash, a newline and
  // backslashes must all arrive exactly as given.
  const std::vector<std::string> args = {"plain",       "two words",         "", "quote\" 'single'", "$HOME;|&*", "-n",
                                         "line\nbreak", "C:\\Games\\Wow.exe"};
  TempDir dir;
  const fs::path bin = dir / "bin";
  make_executable(bin / "orvane-recorder", kRecorder);
  // bin goes first on PATH so the bare name finds the recorder there.
  const ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // A fresh folder per case, so a record left by an earlier case cannot end the wait.
    const fs::path work = dir / ("work" + std::to_string(n++));
    fs::create_directories(work);
    std::string program = c.program == Program::Absolute   ? (bin / "orvane-recorder").string()
                          : c.program == Program::Relative ? fs::relative(bin / "orvane-recorder").string()
                                                           : "orvane-recorder";
    SpawnOptions options;
    options.working_dir = work;
    options.new_session = c.new_session;
    auto pid = spawn_detached(program, args, options);
    ASSERT_TRUE(pid) << pid.error().text();
    // The recorder renames its record into place, so once the file exists it is complete.
    ASSERT_TRUE(eventually([&] { return fs::exists(work / "record.txt"); }));

    // A new session makes the child its session leader, so its session id equals its pid. Without
    // one it keeps the test's session. Either way the pid returned has to be the recorder itself,
    // since $$ is compared with it.
    const long sid = c.new_session ? *pid : static_cast<long>(::getsid(0));
    // The recorder uses pwd -P, which resolves symlinks. The expected folder is therefore the
    // canonical path, in case the temporary folder lies under a link.
    std::string want =
        "cwd=" + fs::canonical(work).string() + "\npid=" + std::to_string(*pid) + "\nsid=" + std::to_string(sid) + "\n";
    for (const auto& a : args) want += "[" + a + "]\n";
    EXPECT_EQ(read_file(work / "record.txt"), want);
  }
}

// The failures split into two groups. A missing file, an unknown bare name and a missing working
// folder must all report not found. A file without execute permission and an empty name fail in
// some other way.
TEST(SpawnDetached, ReportsStartFailures) {
  TempDir dir;
  make_executable(dir / "recorder", kRecorder);
  // Left with write_file's mode and no execute bit, so starting it is refused for permission
  // rather than for absence.
  write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string_view doc;
    std::string program;
    std::optional<fs::path> working_dir;
    bool not_found;
  };
  const Case cases[] = {
      {"missing file", (dir / "absent").string(), std::nullopt, true},
      {"bare name not on PATH", "orvane-no-such-program", std::nullopt, true},
      {"missing working folder", (dir / "recorder").string(), dir / "absent", true},
      {"file without execute permission", (dir / "not-executable").string(), std::nullopt, false},
      {"empty name", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    SpawnOptions options;
    options.working_dir = c.working_dir;
    auto pid = spawn_detached(c.program, {}, options);
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().is_not_found(), c.not_found) << pid.error().text();
  }
}

// A finished process keeps its /proc entry as a zombie until its parent reaps it. The entry
// vanishing therefore means the process was reaped, not just that it ended.
bool process_gone(long pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The third field of /proc/<pid>/stat, after the parenthesised name.
char process_state(long pid) {
  // /proc files report a size of 0, so they are read with the whole-file reader that reads to the
  // end.
  auto stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return '?';
  // The name in parentheses may itself hold spaces or ')', so the search is from the right. In
  // "1234 (sleep) S 1 ...", the last ')' is at index 11 and the state 'S' is at 13. An unreadable
  // or cut-short entry gives '?'.
  const auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() ? '?' : (*stat)[close + 2];
}

TEST(SpawnDetached, LeavesNoZombie) {
  // A child that exits at once must disappear from /proc. If nobody reaped it, it would stay as a
  // zombie in state 'Z', which the failure message prints.
  auto quick = spawn_detached("/bin/sh", {"-c", "exit 0"}, {});
  ASSERT_TRUE(quick) << quick.error().text();
  EXPECT_TRUE(eventually([&] { return process_gone(*quick); })) << "state " << process_state(*quick);

  // Not waited for: still running after the call returned; reaped once it ends.
  auto slow = spawn_detached("sleep", {"30"}, {});
  ASSERT_TRUE(slow) << slow.error().text();
  // Right after the call returns, sleep must still be sleeping or running. This shows that
  // spawn_detached does not wait for the program to end.
  const char state = process_state(*slow);
  EXPECT_TRUE(state == 'S' || state == 'R') << state;
  ASSERT_EQ(::kill(static_cast<pid_t>(*slow), SIGKILL), 0);
  // Once killed, it too must be reaped without the test calling wait.
  EXPECT_TRUE(eventually([&] { return process_gone(*slow); })) << "state " << process_state(*slow);
}

// ---- waited-for runs ----

TEST(RunAndCapture, ReturnsStandardOutputOnly) {
  // The expected output is the program's standard output exactly, whatever its exit status.
  struct Case {
    std::string_view doc;
    std::string program;
    std::vector<std::string> args;
    std::string want;
  };
  // printf repeats "%s|" for each argument, so the empty one adds a lone "|". cat ends at once
  // only if its standard input is at end. head writes a million NUL bytes, more than a pipe
  // buffers, so reading has to go on while the child writes, and NULs must not end the text.
  const Case cases[] = {
      {"arguments unchanged", "printf", {"%s|", "a b", "", "c\"d", "$HOME"}, "a b||c\"d|$HOME|"},
      {"empty standard input", "cat", {}, ""},
      {"error output left out", "sh", {"-c", "echo out; echo err >&2"}, "out\n"},
      {"exit status ignored", "sh", {"-c", "printf x; exit 3"}, "x"},
      {"more than a pipe holds", "head", {"-c", "1000000", "/dev/zero"}, std::string(1000000, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    auto out = run_and_capture(c.program, c.args);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, c.want);
  }
  // A bare name found nowhere must fail as not found rather than return empty output.
  auto missing = run_and_capture("orvane-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

// ---- what started processes inherit ----

// A plain descriptor and a connected TCP socket, neither close-on-exec, as a careless launcher
// would hold them while a game or a watcher starts.
class LeakableDescriptors {
 public:
  // Neither open nor socket asks for close-on-exec here, so both would pass to any child the
  // launcher does not guard. listener_ is set up by its member initializer before this body runs,
  // so its port is ready to connect to.
  LeakableDescriptors() {
    file_ = ::open("/dev/null", O_RDONLY);
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(listener_.port);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Closes only the descriptors that were opened. listener_ is destroyed after this body, when the
  // connection is already closed.
  ~LeakableDescriptors() {
    for (int fd : {file_, socket_})
      if (fd >= 0) ::close(fd);
  }
  LeakableDescriptors(const LeakableDescriptors&) = delete;
  LeakableDescriptors& operator=(const LeakableDescriptors&) = delete;
  // If either descriptor is missing, unconnected or already close-on-exec, the test below would
  // prove nothing. It asserts on this first.
  [[nodiscard]] bool ok() const {
    return file_ >= 0 && connected_ && (::fcntl(file_, F_GETFD) & FD_CLOEXEC) == 0 &&
           (::fcntl(socket_, F_GETFD) & FD_CLOEXEC) == 0;
  }

 private:
  int file_ = -1;
  int socket_ = -1;
  test::LoopbackListener listener_ = test::listen_on_loopback();
  bool connected_ = false;
};

// Descriptor numbers open in a process, in order, from its /proc entry.
std::string open_descriptors(long pid) {
  // The error_code form leaves the list empty if the process is gone, instead of throwing inside
  // the wait.
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    fds.push_back(std::stoi(entry.path().filename().string()));
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) out += std::to_string(fd) + " ";
  // Ascending numbers separated by spaces, for example "0 1 2 ", the form the test compares
  // against.
  return out;
}

TEST(StartedProcesses, InheritNothingBeyondTheThreeStandardStreams) {
  LeakableDescriptors held;
  ASSERT_TRUE(held.ok());

  // The shell lists its own descriptors through `ls`, which it forks (not the last command). No
  // pipeline: while the shell makes one, its pipes are open beside the listing.
  auto captured = run_and_capture("sh", {"-c", "ls /proc/$$/fd; true"});
  ASSERT_TRUE(captured) << captured.error().text();
  // Reads the numbers ls printed, one per line, and sorts them in case the order differs.
  std::vector<int> listed;
  std::istringstream lines(*captured);
  for (int fd; lines >> fd;) listed.push_back(fd);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<int>{0, 1, 2})) << *captured;

  for (bool new_session : {false, true}) {
    SCOPED_TRACE(new_session ? "detached, new session" : "detached");
    // The options are given by position: no working folder, the session flag for this round, and
    // the third option off.
    auto pid = spawn_detached("sleep", {"30"}, SpawnOptions{std::nullopt, new_session, false});
    ASSERT_TRUE(pid) << pid.error().text();
    // The program opens files of its own while it starts (its libraries, the locale), so the
    // listing is awaited; an inherited descriptor would stay open for good.
    std::string seen;
    EXPECT_TRUE(eventually([&] {
      // Checking comm for "sleep" ensures the exec has happened. Before it, the child is still a
      // copy of the test, whose descriptors it may legitimately hold until exec.
      auto comm = read_whole_file("/proc/" + std::to_string(*pid) + "/comm");
      seen = open_descriptors(*pid);
      return comm && *comm == "sleep\n" && seen == "0 1 2 ";
    })) << seen;
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
  }
}

// ---- the per-user data folder ----

TEST(UserDataRoot, LocalAppDataThenXdgDataHomeThenHome) {
  // Each optional value is a variable's setting for one case, and nullopt leaves that variable
  // unset.
  struct Case {
    std::string_view doc;
    std::optional<std::string> local;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path want;
  };
  // An empty LOCALAPPDATA falls through to the next source, but a relative one is taken as given.
  // A relative XDG_DATA_HOME is skipped in favour of HOME/.local/share. With no usable source the
  // result is an empty path.
  const Case cases[] = {
      {"LOCALAPPDATA wins", "/x/Local", "/data/x", "/home/u", "/x/Local"},
      {"LOCALAPPDATA as given, even relative", "x/Local", "/data/x", "/home/u", "x/Local"},
      {"empty LOCALAPPDATA", "", "/data/x", "/home/u", "/data/x"},
      {"XDG_DATA_HOME wins", std::nullopt, "/data/x", "/home/u", "/data/x"},
      {"no XDG_DATA_HOME", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share"},
      {"empty XDG_DATA_HOME", std::nullopt, "", "/home/u", "/home/u/.local/share"},
      {"relative XDG_DATA_HOME is ignored", std::nullopt, "data/x", "/home/u", "/home/u/.local/share"},
      {"XDG_DATA_HOME without HOME", std::nullopt, "/data/x", std::nullopt, "/data/x"},
      {"neither", std::nullopt, std::nullopt, std::nullopt, ""},
      {"empty HOME", std::nullopt, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const ScopedEnv local("LOCALAPPDATA", c.local);
    const ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(user_data_root(), c.want);
  }
}

}  // namespace
}  // namespace orvane
