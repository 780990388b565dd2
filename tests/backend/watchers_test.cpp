// Linux only (left out of the Windows build): powershell and the game are stand-in shell
// scripts put on PATH, which a Windows program cannot start.
#include "orvane/backend/watchers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "backend_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::BackendWorld;

// Dereferences unix_now()'s result unchecked, so these tests assume the clock read succeeds; the
// checks below allow about 2 s between this reading and the code under test reading its own clock.
std::int64_t now_s() { return *unix_now(); }

// Each case overwrites one file and compares the fields. A value of the wrong JSON type (healthy
// 1, pending -1, slots 12.0, ts 1.5, pass_start "9") leaves that field at its default rather than
// rejecting the file. A non-object such as [1,2] or null also gives all defaults. Text that fails
// to parse (a leading byte-order mark, empty input, trailing text, a trailing comma) gives no
// result.
TEST(ReadHealState, TakesKnownKeysLenientlyAndComputesWrappingAges) {
  test::TempDir dir;
  const std::int64_t now = now_s();
  struct Case {
    std::string doc;
    std::string count_key;
    std::optional<HealInfo> want;    // age_s / pass_age_s are relative to now: see below
    std::int64_t want_age_from_now;  // age_s = now - this
    std::optional<std::int64_t> want_pass_from_now;
  };
  // ts(ago) renders a time `ago` seconds before now, so ts(-5) is five seconds in the future and
  // the case expects a pass age of -5.
  auto ts = [&](std::int64_t ago) { return std::to_string(now - ago); };
  // Two cases here show integer limits. 18446744073709551615 fits total, and ts
  // -9223372036854775808 is accepted, giving an age that wraps. ts 9223372036854775808 does not
  // fit int64 and is ignored, leaving ts at 0 so the age equals now. 5e0 is not taken as an
  // integer pending. With duplicate keys the last one wins (pending 2). count_key selects which
  // key fills total, so {"slots":7,"icons":3} read with "icons" gives 3.
  const Case cases[] = {
      {R"({"healthy":true,"pending":0,"slots":12,"ts":)" + ts(3) + "}", "slots", HealInfo{true, 0, 12, 0, {}}, now - 3,
       std::nullopt},
      {R"({"healthy":true,"pending":0,"slots":12,"ts":)" + ts(3) + R"(,"pass_start":)" + ts(100) + "}", "slots",
       HealInfo{true, 0, 12, 0, {}}, now - 3, now - 100},
      {R"({"healthy":false,"pending":4,"slots":12,"ts":)" + ts(0) + R"(,"pass_start":)" + ts(-5) + "}", "slots",
       HealInfo{false, 4, 12, 0, {}}, now, now + 5},
      {R"({"healthy":1,"pending":-1,"slots":12.0,"ts":1.5,"pass_start":"9"})", "slots", HealInfo{false, 0, 0, 0, {}}, 0,
       std::nullopt},
      {R"({"pending":5e0,"slots":18446744073709551615,"ts":-9223372036854775808})", "slots",
       HealInfo{false, 0, 18446744073709551615u, 0, {}}, -9223372036854775807 - 1, std::nullopt},
      {R"({"ts":9223372036854775808,"healthy":true})", "slots", HealInfo{true, 0, 0, 0, {}}, 0, std::nullopt},
      {R"({"slots":7,"icons":3})", "icons", HealInfo{false, 0, 3, 0, {}}, 0, std::nullopt},
      {R"({"slots":7})", "icons", HealInfo{false, 0, 0, 0, {}}, 0, std::nullopt},
      {R"({"pending":1,"pending":2})", "slots", HealInfo{false, 2, 0, 0, {}}, 0, std::nullopt},
      {"[1,2]", "slots", HealInfo{false, 0, 0, 0, {}}, 0, std::nullopt},
      {" null\r\n", "slots", HealInfo{false, 0, 0, 0, {}}, 0, std::nullopt},
      {"\xEF\xBB\xBF{\"healthy\":true}", "slots", std::nullopt, 0, std::nullopt},
      {"", "slots", std::nullopt, 0, std::nullopt},
      {R"({"healthy":true} x)", "slots", std::nullopt, 0, std::nullopt},
      {R"({"healthy":true,})", "slots", std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / "kyv-heal-state.json";
    test::write_file(file, c.doc);
    const auto got = read_heal_state(file, c.count_key);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.doc;
    if (!got) continue;
    EXPECT_EQ(got->healthy, c.want->healthy) << c.doc;
    EXPECT_EQ(got->pending, c.want->pending) << c.doc;
    EXPECT_EQ(got->total, c.want->total) << c.doc;
    // Unsigned subtraction makes now minus INT64_MIN wrap modulo 2^64 instead of overflowing a
    // signed value. For example, now minus -2^63 comes out as now + 2^63, which reads back as a
    // negative int64.
    const std::int64_t age = static_cast<std::int64_t>(static_cast<std::uint64_t>(now_s()) -
                                                       static_cast<std::uint64_t>(c.want_age_from_now));
    // Casting the difference to unsigned and adding 2 maps -2..2 onto 0..4. One comparison
    // therefore checks that the age is within 2 s either way, while any larger gap in either
    // direction lands above 4.
    EXPECT_LE(static_cast<std::uint64_t>(got->age_s - age) + 2, 4u) << c.doc << " age " << got->age_s;
    ASSERT_EQ(got->pass_age_s.has_value(), c.want_pass_from_now.has_value()) << c.doc;
    if (got->pass_age_s) {
      // Pass ages in the table stay far from the int64 limits, so a plain tolerance of 2 s works
      // here.
      EXPECT_NEAR(static_cast<double>(*got->pass_age_s), static_cast<double>(now - *c.want_pass_from_now), 2.0)
          << c.doc;
    }
  }
  // Neither a missing file nor a path naming a directory yields a report.
  EXPECT_FALSE(read_heal_state(dir / "missing.json", "slots").has_value());
  EXPECT_FALSE(read_heal_state(dir.path(), "slots").has_value());
}

// Output has no spaces and fixed key order, and absent optionals become null. Negative ages are
// written as they are.
TEST(HealPayloads, AreCompactWithNullsForAbsentValues) {
  EXPECT_EQ(heal_status_json(HealStatus{}), R"({"models":null,"icons":null,"sync_age_s":null})");
  EXPECT_EQ(heal_status_json(HealStatus{HealInfo{true, 0, 12, 3, std::nullopt}, HealInfo{false, 2, 9, -4, -5}, 30}),
            R"({"models":{"healthy":true,"pending":0,"total":12,"age_s":3,"pass_age_s":null},)"
            R"("icons":{"healthy":false,"pending":2,"total":9,"age_s":-4,"pass_age_s":-5},"sync_age_s":30})");
}

class Watchers : public BackendWorld {
 protected:
  Watchers() {
    fs::create_directories(bin_dir());
    fs::create_directories(record_dir());
    // A stand-in PowerShell that records its arguments, one file per process.
    write_script(bin_dir() / "powershell", "printf '%s\\n' \"$@\" > \"$ORVANE_TEST_RECORD/watcher.$$\"\n");
  }

  fs::path bin_dir() const { return root_ / "bin"; }
  fs::path record_dir() const { return root_ / "record"; }

  static void write_script(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body);
    // owner_all with replace makes the script executable for the owner, which is enough for this
    // process to start it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  }
  void install_watcher_script() { test::write_file(install_dir() / "tools" / "watcher-run.ps1", "# watcher\n"); }

  // The files the stand-ins wrote whose names begin with `prefix`, waiting up to 10 s for `count`.
  std::vector<std::string> records(std::string_view prefix, std::size_t count) {
    std::vector<std::string> found;
    for (int i = 0; i < 200; ++i) {
      found.clear();
      for (const auto& entry : fs::directory_iterator(record_dir()))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(test::read_file(entry.path()));
      if (found.size() >= count) {
        bool complete = true;
        for (const auto& text : found) complete = complete && text.ends_with("\n");
        if (complete) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }

  // The stand-ins come first on PATH and record into record_dir().
  const test::ScopedEnv path_{"PATH", bin_dir().string() + ":" + test::get_environment("PATH").value_or("")};
  const test::ScopedEnv record_{"ORVANE_TEST_RECORD", record_dir().string()};
};

TEST_F(Watchers, StartWatchersStartsOnePowerShellPerCallWithTheNineArguments) {
  // No script is installed yet. The 300 ms pause gives any wrongly started process time to leave a
  // record before the empty check.
  EXPECT_EQ(ok("start_watchers"), "null");  // no script: nothing starts
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(records("watcher.", 0).empty());

  install_watcher_script();
  // Two calls must leave two records, so each call starts its own process.
  EXPECT_EQ(ok("start_watchers"), "null");
  EXPECT_EQ(ok("start_watchers"), "null");
  const auto calls = records("watcher.", 2);
  ASSERT_EQ(calls.size(), 2u);
  const std::string want = "-NoProfile\n-ExecutionPolicy\nBypass\n-WindowStyle\nHidden\n-File\n" +
                           (install_dir() / "tools" / "watcher-run.ps1").string() + "\n-ClientDir\n" +
                           install_dir().string() + "\n";
  for (const auto& call : calls) EXPECT_EQ(call, want);
}

TEST_F(Watchers, AnInstallPathWithShellCharactersIsPassedAsOneArgument) {
  // The folder name holds a space, a semicolon, a command substitution and a quote. If it passed
  // through a shell, a file named pwned would appear, which the last two checks look for.
  AppState app(LauncherConfig{(root_ / "a b;$(touch pwned)'").string(), "o"}, key_.public_key_file_text());
  test::write_file(root_ / "a b;$(touch pwned)'" / "tools" / "watcher-run.ps1", "");
  start_watchers(app);
  const auto calls = records("watcher.", 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].ends_with("-ClientDir\n" + (root_ / "a b;$(touch pwned)'").string() + "\n")) << calls[0];
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(Watchers, LaunchGameNeedsWowExe) {
  install_watcher_script();
  EXPECT_EQ(err("launch_game"), "Game isn't installed yet \u2014 click Install first.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(records("", 0).empty());  // neither the watcher nor the game started
}

// The game and the watcher script are looked for through the install folder's handle: a link
// there, or on the way, is no game and no script. Without the mend both were started through it.
TEST_F(Watchers, NeitherTheGameNorTheScriptIsFoundThroughALink) {
  // Both targets are real and runnable outside the install folder. One is reached through a file
  // link and one through a directory link named tools.
  write_script(root_ / "outside" / "Wow.exe", "echo started > \"$ORVANE_TEST_RECORD/game.$$\"\n");
  test::write_file(root_ / "outside" / "watcher-run.ps1", "");
  fs::create_directories(install_dir());
  fs::create_symlink(root_ / "outside" / "Wow.exe", install_dir() / "Wow.exe");
  fs::create_directory_symlink(root_ / "outside", install_dir() / "tools");
  EXPECT_EQ(err("launch_game"), "Game isn't installed yet \u2014 click Install first.");
  EXPECT_EQ(ok("start_watchers"), "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(records("", 0).empty());
}

TEST_F(Watchers, LaunchGameStartsTheGameInItsFolderAndAnswersItsProcessId) {
  // No watcher script: only the game starts.
  write_script(install_dir() / "Wow.exe", "echo \"$$ $# $(pwd)\" > \"$ORVANE_TEST_RECORD/game.$$\"\n");
  const std::string pid = ok("launch_game");
  ASSERT_FALSE(pid.empty());
  const auto games = records("game.", 1);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0], pid + " 0 " + fs::canonical(install_dir()).string() + "\n");
  EXPECT_TRUE(records("watcher.", 0).empty());

  // With the script, the watcher starts as well.
  install_watcher_script();
  ASSERT_FALSE(ok("launch_game").empty());
  EXPECT_EQ(records("watcher.", 1).size(), 1u);
  // Record files are never removed, so the first run's game record plus this one make two.
  EXPECT_EQ(records("game.", 2).size(), 2u);
}

TEST_F(Watchers, LaunchGameReportsAFailedStart) {
  // The file lacks the execute bit, so starting it fails. The error text must carry the "launch
  // failed: " prefix and an OS error number.
  test::write_file(install_dir() / "Wow.exe", "not a program");
  fs::permissions(install_dir() / "Wow.exe", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const std::string text = err("launch_game");
  EXPECT_TRUE(text.starts_with("launch failed: ")) << text;
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
}

TEST_F(Watchers, HealStateReadsBothChannelsAndTheSyncAge) {
  // With no reports and no recorded sync, all three fields are null.
  EXPECT_EQ(ok("heal_state"), R"({"models":null,"icons":null,"sync_age_s":null})");
  const std::int64_t now = now_s();
  test::write_file(install_dir() / "kyv-heal-state.json",
                   R"({"healthy":true,"pending":0,"slots":12,"ts":)" + std::to_string(now) + "}");
  // The icons report takes its total from "icons" (40), not "slots". ts 0 makes its age roughly
  // now.
  test::write_file(install_dir() / "kyv-heal-state-icons.json", R"({"healthy":true,"slots":5,"icons":40,"ts":0})");
  // A sync 30 s ago should give sync_age_s of about 30.
  app_.set_last_sync(static_cast<std::uint64_t>(now - 30));
  const HealStatus status = heal_state(app_);
  ASSERT_TRUE(status.models && status.icons && status.sync_age_s);
  EXPECT_EQ(status.models->total, 12u);
  EXPECT_LE(status.models->age_s, 2);
  EXPECT_EQ(status.icons->total, 40u);
  EXPECT_NEAR(static_cast<double>(status.icons->age_s), static_cast<double>(now), 2.0);
  EXPECT_NEAR(static_cast<double>(*status.sync_age_s), 30.0, 2.0);
}

// What a hostile archive can plant at a report's name is never read: a link (to a report
// outside, or to /dev/zero, which without the mend was read until memory ran out), a pipe that
// nothing writes (which without the mend hung every heal-gate poll), or a file larger than any
// report.
TEST_F(Watchers, HealStateReadsOnlyASmallRegularFileAtEachName) {
  const fs::path models = install_dir() / "kyv-heal-state.json";
  const std::string report = R"({"healthy":true,"pending":0,"slots":12,"ts":1})";
  test::write_file(root_ / "outside.json", report);
  struct Case {
    std::string_view doc;
    std::function<void()> plant;
    bool present;
  };
  const Case cases[] = {
      {"a report of 64 KiB", [&] { test::write_file(models, report + std::string(65536 - report.size(), ' ')); }, true},
      {"one byte more", [&] { test::write_file(models, report + std::string(65537 - report.size(), ' ')); }, false},
      {"a link to a report outside", [&] { fs::create_symlink(root_ / "outside.json", models); }, false},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", models); }, false},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(models.c_str(), 0644), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    fs::create_directories(install_dir());
    // Removing first lets each case plant a fresh object. Removing a link leaves its target in
    // place.
    fs::remove(models);
    c.plant();
    // heal_state runs on its own thread. A read that blocks, as on the pipe, then fails the test
    // after 10 s instead of hanging it.
    auto answer = std::async(std::launch::async, [&] { return heal_state(app_); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "heal_state blocked";
      // A writer that comes and goes ends the blocked read, so the test can end.
      const int writer = ::open(models.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const HealStatus status = answer.get();
    EXPECT_EQ(status.models.has_value(), c.present);
    // The icons report is never planted, so every case expects it absent.
    EXPECT_FALSE(status.icons.has_value());
  }
  // The outside file must be unchanged after every link case and removal.
  EXPECT_EQ(test::read_file(root_ / "outside.json"), report);
}

}  // namespace
}  // namespace orvane
