#include "orvane/engine/paths.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace orvane {
namespace {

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
      {"...", true, true, true},
      {"..a", true, true, true},
      {"a..", true, true, true},
      {"a/.../b", true, true, false},
      {"a/b:c", true, true, false},  // a colon past the first step names no drive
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
      {std::string_view("a\0b", 3), false, false, false},
      {std::string_view("Data/a\0", 7), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_relative_path(c.text), c.relative) << c.text;
    EXPECT_EQ(is_safe_entry_path(c.text), c.entry) << c.text;
    EXPECT_EQ(is_safe_file_name(c.text), c.name) << c.text;
  }
}

}  // namespace
}  // namespace orvane
