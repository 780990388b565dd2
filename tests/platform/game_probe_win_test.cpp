// The Windows game probe, run under Wine. The system's own tasklist comes first in the program
// search (Wine's prints nothing), so the probe is handed the stand-in program under the name
// tasklist.exe, which prints what the case gives it and records how it was started.
#include <gtest/gtest.h>

#include <string>

#include "orvane/platform/game_probe.hpp"
#include "orvane/platform/native_path.hpp"
#include "stand_in.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(TasklistProbe, SearchesTheOutputForTheImageName) {
  struct Case {
    std::string_view doc;
    std::string out;
    std::string err;
    std::string exit_code;
    bool running;
  };
  const Case cases[] = {
      {"a matching line in capitals",
       "\r\nWOW.EXE                       4242 Console                    1    812,344 K\r\n", "", "0", true},
      {"mixed case", "Wow.exe 4242 Console", "", "0", true},
      {"no match", "INFO: No tasks are running which match the specified criteria.\r\n", "", "0", false},
      {"empty output", "", "", "0", false},
      {"invalid UTF-8 around the name", "\xff\xfe\x80Wow.exe\xc3", "", "0", true},
      {"name cut by an invalid byte", "wow\xff.exe", "", "0", false},
      {"name on the error output only", "", "Wow.exe", "0", false},
      {"a failing run's output still counts", "wow.exe", "", "1", true},
      {"a failing run without output", "", "ERROR: The RPC server is unavailable.", "1", false},
  };
  TempDir dir;
  const fs::path program = dir / "bin/tasklist.exe";
  test::install_stand_in(program);
  fs::create_directories(dir / "record");
  const ScopedEnv record("ORVANE_STAND_IN_RECORD", native_text(dir / "record"));
  const ScopedEnv out("ORVANE_STAND_IN_OUTPUT", native_text(dir / "out.bin"));
  const ScopedEnv err("ORVANE_STAND_IN_ERROR", native_text(dir / "err.bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    write_file(dir / "out.bin", c.out);
    write_file(dir / "err.bin", c.err);
    const ScopedEnv exit_code("ORVANE_STAND_IN_EXIT", c.exit_code);
    for (const auto& entry : fs::directory_iterator(dir / "record")) fs::remove(entry.path());
    TasklistProbe probe(native_text(program));
    EXPECT_EQ(probe.is_running(), c.running);
    // One run, waited for (its record is there already), with the three arguments.
    const auto runs = test::stand_in_runs(dir / "record", "tasklist", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/FI", "IMAGENAME eq Wow.exe", "/NH"}));
  }
}

TEST(TasklistProbe, AProgramThatIsMissingOrCannotStartMeansNotRunning) {
  TempDir dir;
  write_file(dir / "not-a-program.exe", "Wow.exe");
  EXPECT_FALSE(TasklistProbe(native_text(dir / "missing.exe")).is_running());
  EXPECT_FALSE(TasklistProbe(native_text(dir / "not-a-program.exe")).is_running());
}

TEST(GameProbe, ThisPlatformRunsTasklist) {
  auto probe = make_platform_game_probe();
  EXPECT_NE(dynamic_cast<TasklistProbe*>(probe.get()), nullptr);
}

}  // namespace
}  // namespace orvane
