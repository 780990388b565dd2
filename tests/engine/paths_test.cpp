// The one path check and the one join, and the names the client's platform can hold: refused by
// the check, by the join and by the folder gate alike, on every platform.

#include "orvane/engine/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/engine/install_folder.hpp"
#include "orvane/platform/file_name.hpp"
#include "orvane/platform/folder.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(ManifestPaths, OnlyStepsInsideTheFolderPass) {
  struct Case {
    std::string_view text;
    bool relative;  // is_safe_relative_path
    bool entry;     // is_safe_entry_path
    bool name;      // is_safe_file_name
  };
  const Case cases[] = {
      {"Data/a.MPQ", true, true, false},
      {"Data\\a.MPQ", true, true, false},
      {"a", true, true, true},
      {"a//b", true, true, false},
      {"..a", true, true, true},
      {"./a", true, true, false},
      {"Data/", true, false, false},
      {"Data/.", true, false, false},
      {".", true, false, false},
      {"", false, false, false},
      {"/a", false, false, false},
      {"\\a", false, false, false},
      {"..", false, false, false},
      {"../a", false, false, false},
      {"a/..", false, false, false},
      {"a\\..\\b", false, false, false},
      {"a/../b", false, false, false},
      {"C:x", false, false, false},
      {"c:/Windows", false, false, false},
      {"a:b/c", false, false, false},
      // A colon in any step: on Windows "C:" makes a join drop all before it, "a:b" names a stream.
      {"a/b:c", false, false, false},
      {"Data/C:/planted.txt", false, false, false},
      {"\\\\?\\C:\\x", false, false, false},
      {"?/C:/x", false, false, false},
      {"\\\\server\\share\\x", false, false, false},
      // Steps that end in a dot are names Windows cannot hold.
      {"...", false, false, false},
      {"a..", false, false, false},
      {"a/.../b", false, false, false},
      {std::string_view("a\0b", 3), false, false, false},
      {std::string_view("Data/a\0", 7), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_relative_path(c.text), c.relative) << c.text;
    EXPECT_EQ(is_safe_entry_path(c.text), c.entry) << c.text;
    EXPECT_EQ(is_safe_file_name(c.text), c.name) << c.text;
  }
}

// The client is a Windows program: a name it cannot hold or open is refused wherever it stands
// in a path, by the path check and through a folder's handle, before the system sees it.
TEST(PortableNames, OnlyNamesTheClientCanHoldPass) {
  struct Case {
    std::string_view name;
    bool accepted;
  };
  const Case cases[] = {
      {"Wow.exe", true},
      {"a.b.c", true},
      {"x..y", true},
      {"Con2", true},
      {"console.txt", true},
      {"COM10", true},
      {"LPT", true},
      {"nul-device.txt", true},
      {"com0", true},
      {"a b", true},
      {"caf\xc3\xa9 \xe6\x97\xa5", true},
      {"Data.", false},
      {"Wow.exe ", false},
      {"realmlist.wtf.", false},
      {"CON", false},
      {"con", false},
      {"PRN", false},
      {"AUX", false},
      {"Nul", false},
      {"COM1", false},
      {"com9", false},
      {"LPT1", false},
      {"lPt9", false},
      {"nul.txt", false},
      {"PRN.tar.gz", false},
      {"CON .txt", false},
      {"COM\xc2\xb9", false},
      {"lpt\xc2\xb3.log", false},
      {"a<b", false},
      {"a>b", false},
      {"a:b", false},
      {"C:", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"tab\tname", false},
      {"a\x01", false},
      {"\x1f", false},
      {"line\nfeed", false},
  };
  test::TempDir dir;
  const fs::path gate = dir / "gate";
  fs::create_directories(gate);
  auto folder = Folder::open(gate);
  ASSERT_TRUE(folder) << folder.error().text();
  InstallFolder install(dir / "install");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name(c.name);
    EXPECT_EQ(is_portable_name(name), c.accepted);
    EXPECT_EQ(is_safe_file_name(name), c.accepted);
    for (const std::string& path : {name, "Data/" + name, name + "/x.txt", "Data\\" + name + "\\x.txt"}) {
      EXPECT_EQ(is_safe_entry_path(path), c.accepted) << path;
      EXPECT_EQ(join_manifest_path(dir.path(), path).has_value(), c.accepted) << path;
    }
    // The gate: a name it refuses makes nothing, whichever step it is.
    auto file = folder->open_write(name, WriteMode::Fresh);
    EXPECT_EQ(file.has_value(), c.accepted) << (file ? "" : file.error().text());
    if (!c.accepted) {
      EXPECT_EQ(file.error().kind(), IoKind::InvalidInput) << file.error().text();
    }
    EXPECT_EQ(folder->open_folder(name + "-dir", true).has_value(), is_portable_name(name + "-dir"));
    auto deep = install.locate_creating("Data/" + name + "/x.txt");
    EXPECT_EQ(deep.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(deep.error().kind(), IoKind::InvalidInput) << deep.error().text();
    }
    auto last = install.locate_creating("Data/" + name);
    EXPECT_EQ(last.has_value(), c.accepted);
  }
  // Only the accepted names were made, as written.
  std::size_t made = 0;
  for (const Case& c : cases) {
    if (!c.accepted) continue;
    ++made;
    EXPECT_TRUE(fs::is_regular_file(gate / native_path(c.name))) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "install" / "Data" / native_path(c.name))) << c.name;
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(gate)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, made);
}

TEST(JoinManifestPath, JoinsStepByStepBelowTheBase) {
  test::TempDir dir;
  const fs::path base = dir / "install";
  struct Case {
    std::string_view rel;
    std::string_view joined;  // below the base, "/" separated; empty: refused
  };
  const Case cases[] = {
      {"Data/a.MPQ", "Data/a.MPQ"},
      {"Data\\enUS\\b.MPQ", "Data/enUS/b.MPQ"},
      {"a//b", "a/b"},
      {"Data/C:/planted.txt", ""},
      {"\\\\?\\C:\\x", ""},
      {"C:x", ""},
      {"../x", ""},
      {"/etc/passwd", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    auto joined = join_manifest_path(base, c.rel);
    if (c.joined.empty()) {
      ASSERT_FALSE(joined);
      EXPECT_EQ(joined.error().kind(), IoKind::InvalidInput);
      EXPECT_EQ(joined.error().text(), "not a path inside its folder: " + std::string(c.rel));
      continue;
    }
    ASSERT_TRUE(joined) << joined.error().text();
    EXPECT_EQ(*joined, base / native_path(c.joined));
  }
}

}  // namespace
}  // namespace orvane
