// Linux only (left out of the Windows build): stand-in games are renamed copies of sleep, seen
// and killed through /proc and signals, and tasklist is a shell script on PATH.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "orvane/platform/game_probe.hpp"
#include "orvane/platform/process.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Other suites may run a stand-in game at the same time, so every answer is waited for.
TEST(ProcessListProbe, SeesTheGameWhileItRuns) {
  struct Case {
    std::string_view doc;
    std::string image;  // a copy of sleep under this name, or empty for the argv[0] case
    bool counts;
  };
  const Case cases[] = {
      {"Wow.exe", "Wow.exe", true},
      {"all capitals", "WOW.EXE", true},
      {"argv[0] as under a compatibility layer", "", true},
      {"a longer name holding it", "NotWow.exe", false},
  };
  TempDir dir;
  ProcessListProbe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    ASSERT_TRUE(eventually([&] { return !probe.is_running(); }));
    IoResult<long> pid;
    if (c.image.empty()) {
      // The kernel's name stays "sleep"; only the command line says Wow.exe.
      pid = spawn_detached("bash", {"-c", "exec -a 'C:\\Games\\Wow.exe' sleep 30"}, {});
    } else {
      const fs::path image = dir / c.image;
      fs::copy_file("/bin/sleep", image, fs::copy_options::overwrite_existing);
      pid = spawn_detached(image, {"30"}, {});
    }
    ASSERT_TRUE(pid) << pid.error().text();
    // Wait until the child has taken its final name.
    ASSERT_TRUE(eventually([&] {
      auto comm = test::read_file("/proc/" + std::to_string(*pid) + "/comm");
      return comm.starts_with(c.image.empty() ? "sleep" : c.image.substr(0, 15));
    }));
    EXPECT_TRUE(eventually([&] { return probe.is_running() == c.counts; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !probe.is_running(); }));
  }
}

TEST(TasklistProbe, SearchesTheOutputForTheImageName) {
  struct Case {
    std::string_view doc;
    std::string out;
    std::string err;
    int exit_code;
    bool running;
  };
  const Case cases[] = {
      {"a matching line in capitals",
       "\r\nWOW.EXE                       4242 Console                    1    812,344 K\r\n", "", 0, true},
      {"mixed case", "Wow.exe 4242 Console", "", 0, true},
      {"no match", "INFO: No tasks are running which match the specified criteria.\r\n", "", 0, false},
      {"empty output", "", "", 0, false},
      {"invalid UTF-8 around the name", "\xff\xfe\x80Wow.exe\xc3", "", 0, true},
      {"name cut by an invalid byte", "wow\xff.exe", "", 0, false},
      {"name on the error output only", "", "Wow.exe", 0, false},
      {"exit status ignored", "wow.exe", "", 1, true},
  };
  TempDir dir;
  const fs::path bin = dir / "bin";
  const ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    write_file(dir / "out.bin", c.out);
    write_file(dir / "err.bin", c.err);
    fs::remove(dir / "args.txt");
    write_file(bin / "tasklist",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                   (dir / "args.txt").string() +
                   "'\n"
                   "cat '" +
                   (dir / "out.bin").string() +
                   "'\n"
                   "cat '" +
                   (dir / "err.bin").string() +
                   "' >&2\n"
                   "exit " +
                   std::to_string(c.exit_code) + "\n");
    fs::permissions(bin / "tasklist", fs::perms::owner_all);
    TasklistProbe probe;
    EXPECT_EQ(probe.is_running(), c.running);
    EXPECT_EQ(test::read_file(dir / "args.txt"), "[/FI]\n[IMAGENAME eq Wow.exe]\n[/NH]\n");
  }
}

TEST(TasklistProbe, MissingProgramMeansNotRunning) {
  TempDir dir;
  const ScopedEnv path("PATH", dir.path().string());
  TasklistProbe probe;
  EXPECT_FALSE(probe.is_running());
}

TEST(GameProbe, ThisPlatformListsProcesses) {
  auto probe = make_platform_game_probe();
  EXPECT_NE(dynamic_cast<ProcessListProbe*>(probe.get()), nullptr);
}

}  // namespace
}  // namespace orvane
