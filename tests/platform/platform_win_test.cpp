// The Windows half of the platform layer, run under Wine. Programs it starts are this test
// program itself: started with ORVANE_PLATFORM_CHILD set, it reports what it was given and ends
// before any test runs.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/free_space.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/process.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::ScopedEnv;
using test::TempDir;

// Turns wide system text into UTF-8 by way of a path and native_text.
std::string utf8(std::wstring_view text) { return native_text(fs::path(text)); }

// The child's report: its working folder, then each argument after the program, one a line.
std::string child_report() {
  std::string report;
  wchar_t cwd[MAX_PATH];
  // The returned length leaves out the terminating null and is used to size the view. A folder
  // longer than MAX_PATH is not expected here.
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  report += utf8(std::wstring_view(cwd, n)) + "\n";
  int argc = 0;
  // Splits the command line by the Windows parsing rules, so the report shows each argument as a
  // normal program would receive it. argv[0], the program itself, is skipped.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) report += "[" + utf8(argv[i]) + "]\n";
  ::LocalFree(argv);
  return report;
}

// Runs before GoogleTest when this program is one of its own children.
const bool kIsChild = [] {
  wchar_t mode[16];
  // GetEnvironmentVariableW returns 0 when the variable is unset. That means a normal test run,
  // and GoogleTest goes ahead.
  if (::GetEnvironmentVariableW(L"ORVANE_PLATFORM_CHILD", mode, 16) == 0) return false;
  const std::string report = child_report();
  wchar_t file[MAX_PATH];
  // "file" mode is for detached starts, whose output no one reads, and needs the target path in
  // ORVANE_PLATFORM_CHILD_OUT. Any other value writes to standard output, which run_and_capture
  // collects.
  if (std::wstring_view(mode) == L"file" && ::GetEnvironmentVariableW(L"ORVANE_PLATFORM_CHILD_OUT", file, MAX_PATH)) {
    // Written aside and moved into place, so the test never reads half a report.
    const std::wstring part = std::wstring(file) + L".part";
    // CREATE_ALWAYS truncates a .part file left by an earlier child.
    HANDLE out = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(out, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    ::CloseHandle(out);
    ::MoveFileExW(part.c_str(), file, MOVEFILE_REPLACE_EXISTING);
  } else {
    // Writes the raw report bytes straight to the output handle.
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  }
  ::ExitProcess(0);
}();

fs::path self_path() {
  wchar_t buf[MAX_PATH];
  // With a null module, GetModuleFileNameW gives the running program's own path, and n is its
  // length without the null.
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n));
}

// Each entry exercises the Windows command-line quoting rules. There is a quote inside a word and
// a trailing backslash that must be doubled once wrapped in quotes. There are also backslashes
// before a quote, an empty argument that must become "", and non-ASCII UTF-8.
const std::vector<std::string> kTrickyArgs = {
    "plain",
    "two words",
    "quote\"inside",
    "trailing\\",
    "back\\\\slash\\\"quote",
    "",
    "J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC",
};

std::string expected_report(fs::path cwd, const std::vector<std::string>& args) {
  // make_preferred turns the path's separators into backslashes, matching what
  // GetCurrentDirectoryW reports. That is why cwd is taken by value.
  std::string report = cwd.make_preferred().string() + "\n";
  for (const auto& a : args) report += "[" + a + "]\n";
  return report;
}

TEST(WindowsProcess, WaitedForStartCapturesOutputAndPassesEveryArgumentIntact) {
  const ScopedEnv child("ORVANE_PLATFORM_CHILD", "stdout");
  // The child inherits the test's current folder, so that folder is what its report must name
  // first.
  auto output = run_and_capture(self_path().string(), kTrickyArgs);
  ASSERT_TRUE(output.has_value()) << output.error().text();
  wchar_t cwd[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
  EXPECT_EQ(*output, expected_report(fs::path(std::wstring(cwd, n)), kTrickyArgs));
}

TEST(WindowsProcess, DetachedStartRunsInItsFolderWithItsArguments) {
  TempDir dir;
  const fs::path report = dir / "report.txt";
  const ScopedEnv child("ORVANE_PLATFORM_CHILD", "file");
  const ScopedEnv out("ORVANE_PLATFORM_CHILD_OUT", report.string());
  struct Case {
    std::string_view doc;
    SpawnOptions options;
  };
  const Case cases[] = {
      {"game start: new process group, detached", SpawnOptions{dir.path(), true, false}},
      {"watcher start: no window", SpawnOptions{dir.path(), false, true}},
  };
  for (const Case& c : cases) {
    // Removes the previous case's report so it cannot end this case's wait.
    fs::remove(report);
    auto pid = spawn_detached(self_path(), kTrickyArgs, c.options);
    ASSERT_TRUE(pid.has_value()) << c.doc << ": " << pid.error().text();
    EXPECT_GT(*pid, 0) << c.doc;
    std::error_code ec;
    // The error_code form of exists keeps a brief failure to read the folder from throwing in the
    // middle of the wait.
    ASSERT_TRUE(eventually([&] { return fs::exists(report, ec); })) << c.doc;
    const std::string got = test::read_file(report);
    EXPECT_EQ(got, expected_report(dir.path(), kTrickyArgs)) << c.doc;
  }
}

TEST(WindowsProcess, BareNamesAreNeverLookedForInTheCurrentOrLauncherFolder) {
  TempDir dir;
  const fs::path launcher_dir = self_path().parent_path();
  // The process id keeps the name apart from other test runs working in the same launcher folder
  // at the same time.
  const std::string name = "orvane-planted-" + std::to_string(test::current_process_id());
  fs::copy_file(self_path(), dir / (name + ".exe"));
  fs::copy_file(self_path(), launcher_dir / (name + ".exe"));
  const fs::path old_cwd = fs::current_path();
  // The bare name now matches copies both in the current folder and next to the launcher. The
  // start must find neither.
  fs::current_path(dir.path());
  const ScopedEnv child("ORVANE_PLATFORM_CHILD", "stdout");

  auto planted = run_and_capture(name, {});
  EXPECT_FALSE(planted.has_value()) << "found a program planted in the current or launcher folder";
  if (!planted) {
    EXPECT_TRUE(planted.error().is_not_found()) << planted.error().text();
  }

  // The same program in a PATH folder is found.
  fs::create_directories(dir / "bin");
  fs::copy_file(self_path(), dir / "bin" / (name + ".exe"));
  // Windows separates PATH entries with ';'.
  const ScopedEnv path("PATH", (dir / "bin").string() + ";" + test::get_environment("PATH").value_or(""));
  auto found = run_and_capture(name, {"x"});
  EXPECT_TRUE(found.has_value()) << found.error().text();

  // The current folder is restored before TempDir is cleaned up, since Windows will not remove a
  // folder that is some process's current folder. The planted copy next to the launcher is removed
  // too.
  fs::current_path(old_cwd);
  fs::remove(launcher_dir / (name + ".exe"));
}

// The system's message for a file that is no program holds a place for its name.
TEST(WindowsProcess, AStartThatFailsNamesTheProgramInTheSystemsMessage) {
  TempDir dir;
  // The file sits in a non-ASCII folder, so the name has to survive the conversion into the
  // system's message.
  const fs::path program = dir / "J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC/Wow.exe";
  test::write_file(program, "not a program");
  const std::string program_text = native_text(program);
  for (const bool detached : {true, false}) {
    SCOPED_TRACE(detached ? "detached" : "waited for");
    const IoError error =
        detached ? spawn_detached(program, {}, SpawnOptions{}).error() : run_and_capture(program_text, {}).error();
    // ERROR_BAD_EXE_FORMAT is 193, what Windows reports for a file whose content is not a program.
    // The text must name the program and leave no '%' insert marker behind.
    ASSERT_EQ(error.os_code(), ERROR_BAD_EXE_FORMAT) << error.text();
    EXPECT_NE(error.text().find(program_text), std::string::npos) << error.text();
    EXPECT_EQ(error.text().find('%'), std::string::npos) << error.text();
  }
  // Where the name is not known, its place is left out.
  const std::string unnamed = IoError::from_os(ERROR_BAD_EXE_FORMAT).text();
  EXPECT_EQ(unnamed.find('%'), std::string::npos) << unnamed;
  // Without a name, the message ends with the code in this form.
  EXPECT_TRUE(unnamed.ends_with(" (os error 193)")) << unnamed;
}

TEST(WindowsPaths, FoldersLongerThan260CharactersAreMadeAndUsed) {
  TempDir dir;
  // Long form or plain, the same folder: each step made once.
  const std::string step(100, 'x');
  // In wide characters this is 100 + 1 + 101 + 1 + 100 + 1 + 6 = 310 before the temporary folder's
  // own length. The three UTF-8 bytes count as one character in native().
  const fs::path deep = dir / (step + "/" + step + "\xE6\x9D\xB1/" + step + "/Orvane");
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(create_folders(deep).has_value());
  // Given again in native form with a trailing backslash, the same folder must count as already
  // made, not as an error.
  ASSERT_TRUE(create_folders(deep.native() + L"\\").has_value()) << "an existing folder is fine";
  const fs::path file = deep / "state.json";
  // The write goes through the temporary name beside the file and must work at this depth too.
  ASSERT_TRUE(replace_file(file, "state.json.tmp", "{}", Durability::OnDisk).has_value());
  auto read = read_whole_file(file);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, "{}");
  EXPECT_TRUE(file_meta(file).has_value());

  // A file where a folder is to be made fails.
  EXPECT_FALSE(create_folders(file / "x" / "y").has_value());
  // A relative path stays relative, made below the current folder.
  const fs::path old_cwd = fs::current_path();
  // Moving into the temporary folder means "rel" can only be made below it if the path stays
  // relative.
  fs::current_path(dir.path());
  EXPECT_TRUE(create_folders(fs::path("rel") / "a" / "b").has_value());
  fs::current_path(old_cwd);
  EXPECT_TRUE(fs::is_directory(dir / "rel/a/b"));
}

TEST(WindowsFreeSpace, MatchesWhatTheVolumeReportsToThisUser) {
  TempDir dir;
  auto free = SystemFreeSpace().free_bytes(dir.path());
  ASSERT_TRUE(free.has_value()) << free.error().text();
  ULARGE_INTEGER available{};
  // The first output of GetDiskFreeSpaceExW is the space available to the calling user, after any
  // quota, which is the figure free_bytes must match.
  ASSERT_TRUE(::GetDiskFreeSpaceExW(dir.path().c_str(), &available, nullptr, nullptr));
  // Other suites write meanwhile: equal within 256 MiB.
  const auto diff = *free > available.QuadPart ? *free - available.QuadPart : available.QuadPart - *free;
  EXPECT_LT(diff, std::uint64_t{256} << 20) << *free << " vs " << available.QuadPart;
  EXPECT_GT(*free, 0u);
}

TEST(WindowsDataFolder, IsLocalAppDataAsGivenEvenOutsideAscii) {
  TempDir dir;
  const std::string local = (dir / "J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAE").string();
  {
    const ScopedEnv env("LOCALAPPDATA", local);
    // The value comes back byte for byte, with no conversion loss outside ASCII.
    EXPECT_EQ(user_data_root().string(), local);
  }
  const ScopedEnv env("LOCALAPPDATA", std::nullopt);
  // Unlike POSIX, there is no fallback: with LOCALAPPDATA unset the result is an empty path.
  EXPECT_TRUE(user_data_root().empty());
}

TEST(WindowsFiles, WriteTimeIsTheFileTimeInTicks) {
  TempDir dir;
  const fs::path file = dir / "a.bin";
  test::write_file(file, "12345");
  // 2020-01-02 03:04:05.1234567 UTC, with a sub-second part in every digit.
  const std::uint64_t ticks = 132224078451234567ULL;
  {
    // FILE_WRITE_ATTRIBUTES is enough for SetFileTime, and sharing read access lets others open
    // the file meanwhile.
    HANDLE h = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A FILETIME holds the 64-bit tick count as two 32-bit halves, the low half first.
    const FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    // Null creation and access times leave those alone, and only the last write time is set.
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
    ::CloseHandle(h);
  }
  auto meta = file_meta(file);
  ASSERT_TRUE(meta.has_value()) << meta.error().text();
  EXPECT_EQ(meta->write_ticks, ticks);
  EXPECT_EQ(meta->size, 5u);
  EXPECT_FALSE(meta->is_directory);

  auto folder = file_meta(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_directory);
  // A missing path must fail as not found, as on POSIX.
  auto missing = file_meta(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().text();
}

TEST(WindowsFiles, RenameAndCopyReplaceAFileThatExists) {
  TempDir dir;
  test::write_file(dir / "new", "new content");
  test::write_file(dir / "old", "old and longer content");
  // rename_replace has to overwrite an existing file, which a plain rename on Windows refuses to
  // do.
  ASSERT_TRUE(rename_replace(dir / "new", dir / "old").has_value());
  EXPECT_EQ(test::read_file(dir / "old"), "new content");
  EXPECT_FALSE(fs::exists(dir / "new"));

  test::write_file(dir / "copy", "something else entirely");
  ASSERT_TRUE(copy_file_replace(dir / "old", dir / "copy").has_value());
  EXPECT_EQ(test::read_file(dir / "copy"), "new content");

  // A rename with a missing source must fail as not found and leave the target's content as it
  // was.
  auto missing = rename_replace(dir / "missing", dir / "old");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().text();
  EXPECT_EQ(test::read_file(dir / "old"), "new content");
}

}  // namespace
}  // namespace orvane
