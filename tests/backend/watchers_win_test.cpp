// The Windows watcher and game starts, run under Wine. Both programs are the suites' stand-in,
// which records its working folder, how it was started and its arguments: as powershell.exe in
// a folder put first on PATH (the system folder holds no powershell.exe under Wine, so the
// program search goes on to PATH), and as the client's Wow.exe.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_fixture.hpp"
#include "orvane/backend/watchers.hpp"
#include "stand_in.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::BackendWorld;
using test::ScopedEnv;
using test::StandInRun;

std::string system_folder() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return native_text(fs::path(std::wstring(buf, n)));
}

std::string current_folder() { return native_text(fs::current_path()); }

class Watchers : public BackendWorld {
 protected:
  Watchers() {
    fs::create_directories(record_dir());
    test::install_stand_in(bin_dir() / "powershell.exe");
  }

  fs::path bin_dir() const { return root_ / "bin"; }
  fs::path record_dir() const { return root_ / "record"; }

  // Points the settings at `install_path` (the text as the page would send it) and puts the
  // watcher script below it.
  void use_install_path(const std::string& install_path, bool with_script) {
    app_.set_config(LauncherConfig{install_path, native_text(origin_dir())});
    if (with_script) test::write_file(native_path(install_path) / "tools" / "watcher-run.ps1", "# watcher\n");
  }

  std::vector<StandInRun> runs(const std::string& name, std::size_t count) {
    return test::stand_in_runs(record_dir(), name, count);
  }
  void forget_runs() {
    for (const auto& entry : fs::directory_iterator(record_dir())) fs::remove(entry.path());
  }

  const ScopedEnv path_{"PATH", native_text(bin_dir()) + ";" + test::get_environment("PATH").value_or("")};
  const ScopedEnv record_{"ORVANE_STAND_IN_RECORD", native_text(record_dir())};
};

// Install paths as a user's settings may hold them: spaces, quotes, characters outside every
// code page, a trailing backslash, forward slashes. (A double quote cannot be in a Windows
// name: a path holding one has no script and starts nothing, below.)
std::vector<std::string> tricky_install_paths(fs::path root) {
  const std::string base = native_text(root.make_preferred());
  return {
      base + "\\Spiele J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAE",
      base + "\\it's a game's folder; $(x) & %PATH%",
      base + "\\trailing backslash\\",
      base + "/forward/slashes",
  };
}

// The folder as the system reports it as a working folder: backslashes, none at the end.
std::string as_working_folder(const std::string& install_path) {
  return native_text((native_path(install_path) / "Wow.exe").parent_path().make_preferred());
}

TEST_F(Watchers, StartWatchersPassesTheNineArgumentsExactlyWithNoWindow) {
  for (const std::string& install_path : tricky_install_paths(root_.path())) {
    SCOPED_TRACE(install_path);
    use_install_path(install_path, true);
    forget_runs();
    EXPECT_EQ(ok("start_watchers"), "null");
    const auto started = runs("powershell", 1);
    ASSERT_EQ(started.size(), 1u);
    const std::string script = native_text(native_path(install_path) / "tools" / "watcher-run.ps1");
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                                         "Hidden", "-File", script, "-ClientDir", install_path}));
    // CREATE_NO_WINDOW alone: a console of its own without a window, in the launcher's folder.
    EXPECT_EQ(started[0].facts.at("console"), "yes");
    EXPECT_EQ(started[0].facts.at("window"), "no");
    EXPECT_EQ(started[0].facts.at("detached"), "no");
    EXPECT_EQ(started[0].facts.at("group"), "shared");
    EXPECT_EQ(started[0].facts.at("cwd"), current_folder());
  }
}

TEST_F(Watchers, EveryCallStartsAWatcherAndNoScriptStartsNone) {
  ASSERT_FALSE(fs::exists(fs::path(native_path(system_folder())) / "powershell.exe"))
      << "the system folder holds a powershell.exe, which the program search takes before PATH";
  use_install_path(native_text(install_dir()), false);
  EXPECT_EQ(ok("start_watchers"), "null");
  const std::string with_quote = native_text(root_.path()) + "\\a \"quoted\" folder";
  app_.set_config(LauncherConfig{with_quote, native_text(origin_dir())});
  EXPECT_EQ(ok("start_watchers"), "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(runs("powershell", 0).empty());

  use_install_path(native_text(install_dir()), true);
  EXPECT_EQ(ok("start_watchers"), "null");
  EXPECT_EQ(ok("start_watchers"), "null");
  EXPECT_EQ(runs("powershell", 2).size(), 2u);
}

TEST_F(Watchers, LaunchGameStartsTheGameDetachedInItsFolderAndAnswersItsProcessId) {
  const ScopedEnv hold("ORVANE_STAND_IN_HOLD", native_text(root_ / "release-game"));
  for (const std::string& install_path : tricky_install_paths(root_.path())) {
    SCOPED_TRACE(install_path);
    use_install_path(install_path, false);
    test::install_stand_in(native_path(install_path) / "Wow.exe");
    fs::remove(root_ / "release-game");
    forget_runs();
    const std::string pid = ok("launch_game");
    ASSERT_FALSE(pid.empty());
    // The answer comes while the game runs on: nothing waits for it.
    HANDLE game = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(::WaitForSingleObject(game, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const auto games = runs("Wow", 1);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_TRUE(games[0].args.empty());
    EXPECT_EQ(games[0].facts.at("cwd"), as_working_folder(install_path));
    // DETACHED_PROCESS with CREATE_NEW_PROCESS_GROUP: no console at all, a group of its own.
    EXPECT_EQ(games[0].facts.at("console"), "no");
    EXPECT_EQ(games[0].facts.at("detached"), "yes");
    EXPECT_EQ(games[0].facts.at("group"), "new");
    EXPECT_TRUE(runs("powershell", 0).empty()) << "no watcher script, no watcher";
    test::write_file(root_ / "release-game", "");
    EXPECT_EQ(::WaitForSingleObject(game, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    ::CloseHandle(game);
  }
}

TEST_F(Watchers, LaunchGameStartsTheWatcherFirstWhenItsScriptIsThere) {
  use_install_path(native_text(install_dir()), true);
  test::install_stand_in(install_dir() / "Wow.exe");
  ASSERT_FALSE(ok("launch_game").empty());
  EXPECT_EQ(runs("Wow", 1).size(), 1u);
  const auto watchers = runs("powershell", 1);
  ASSERT_EQ(watchers.size(), 1u);
  EXPECT_EQ(watchers[0].args.back(), native_text(install_dir()));
}

TEST_F(Watchers, LaunchGameWithoutWowExeStartsNothing) {
  use_install_path(native_text(install_dir()), true);
  EXPECT_EQ(err("launch_game"), "Game isn't installed yet \u2014 click Install first.");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(runs("powershell", 0).empty());
}

TEST_F(Watchers, LaunchGameNamesTheGameWhenItCannotStart) {
  use_install_path(native_text(install_dir()), false);
  test::write_file(install_dir() / "Wow.exe", "not a program");
  const std::string text = err("launch_game");
  EXPECT_TRUE(text.starts_with("launch failed: ")) << text;
  EXPECT_NE(text.find(native_text(install_dir() / "Wow.exe")), std::string::npos) << text;
  EXPECT_EQ(text.find('%'), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" (os error 193)")) << text;
}

}  // namespace
}  // namespace orvane
