#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <future>
#include <vector>

#include "backend_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::BackendWorld;

class Commands : public BackendWorld {};

TEST_F(Commands, NamesAreExactAndCaseSensitive) {
  for (std::string_view name : {"Check", "GET_CONFIG", "get_config ", "run-sync", "", "sync"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
  }
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_FALSE(fs::exists(root_ / "local"));
}

TEST_F(Commands, GetConfigAnswersTheCurrentSettingsCompact) {
  AppState app(LauncherConfig{"C:\\Games\\Client", "https://o.example.test"});
  auto got = invoke_handler(app, sink_, "get_config", "{}");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, R"({"install_path":"C:\\Games\\Client","origin":"https://o.example.test"})");
}

TEST_F(Commands, SetConfigSavesThenReplacesTheSettings) {
  EXPECT_EQ(ok("set_config", R"({"installPath":"D:\\Wow","origin":"https://new.example.test"})"), "null");
  EXPECT_EQ(ok("get_config"), R"({"install_path":"D:\\Wow","origin":"https://new.example.test"})");
  EXPECT_EQ(test::read_file(root_ / "local" / "Orvane" / "config.json"),
            "{\n  \"install_path\": \"D:\\\\Wow\",\n  \"origin\": \"https://new.example.test\"\n}");

  EXPECT_EQ(ok("set_config", R"({"installPath":"","origin":""})"), "null");
  EXPECT_EQ(ok("get_config"), R"({"install_path":"","origin":""})");
  EXPECT_EQ(load_startup_config(), (LauncherConfig{"", ""}));
}

TEST_F(Commands, SetConfigWithABadArgumentIsRejectedBeforeItRuns) {
  const std::string before = ok("get_config");
  struct Case {
    std::string_view args;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"installPath":"x"})",
       "invalid args `origin` for command `set_config`: command set_config missing required key origin"},
      {R"({"installPath":"x","origin":5})",
       "invalid args `origin` for command `set_config`: invalid type: integer `5`, expected a string"},
      {R"({"installPath":null,"origin":"o"})",
       "invalid args `installPath` for command `set_config`: invalid type: null, expected a string"},
      {R"({"install_path":"x","origin":"o"})",
       "invalid args `installPath` for command `set_config`: command set_config missing required key installPath"},
      // A string is named as the reader names it, escaped.
      {R"("a\"b\n")",
       R"(invalid args `installPath` for command `set_config`: invalid type: string "a\"b\n", expected a map)"},
  };
  for (const Case& c : cases) EXPECT_EQ(err("set_config", c.args), c.want) << c.args;
  EXPECT_EQ(ok("get_config"), before);
  EXPECT_FALSE(fs::exists(root_ / "local" / "Orvane" / "config.json"));
}

TEST_F(Commands, SetConfigThatCannotWriteKeepsTheOldSettings) {
  const std::string before = ok("get_config");
  // A file where the data folder must be.
  test::write_file(root_ / "local" / "Orvane", "not a folder");
  const std::string text = err("set_config", R"({"installPath":"x","origin":"o"})");
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_EQ(text.find("io error"), std::string::npos) << text;
  EXPECT_EQ(ok("get_config"), before);
}

TEST_F(Commands, CheckComparesVersionsUnsigned) {
  struct Case {
    std::optional<std::uint64_t> installed;  // nullopt: no state.json
    std::uint64_t published;
    std::string_view want_flags;
  };
  const Case cases[] = {
      {std::nullopt, 0, R"("update_available":false,"up_to_date":true)"},
      {std::nullopt, 3, R"("update_available":true,"up_to_date":false)"},
      {9, 8, R"("update_available":false,"up_to_date":false)"},
      {8, 8, R"("update_available":false,"up_to_date":true)"},
      {18446744073709551615u, 18446744073709551615u, R"("update_available":false,"up_to_date":true)"},
  };
  for (const Case& c : cases) {
    fs::remove(state_path());
    if (c.installed) write_state(*c.installed, install_dir());
    test::ReleaseDraft draft;
    draft.version = c.published;
    draft.display_version = "Release " + std::to_string(c.published);
    publish(draft);
    const std::string got = ok("check");
    EXPECT_EQ(got, "{\"installed_version\":" + std::to_string(c.installed.value_or(0)) + ",\"target_version\":" +
                       std::to_string(c.published) + ",\"display_version\":\"Release " + std::to_string(c.published) +
                       "\"," + std::string(c.want_flags) + ",\"client_installed\":false,\"changelog\":[]}");
  }
}

TEST_F(Commands, CheckFindsTheClientBySentinelOrWowExe) {
  struct Case {
    std::string_view doc;
    std::optional<std::string> sentinel;  // nullopt: no bootstrap record
    bool wow_file, wow_folder, sentinel_present;
    bool want;
  };
  const Case cases[] = {
      {"no bootstrap, Wow.exe file", std::nullopt, true, false, false, true},
      {"no bootstrap, Wow.exe folder", std::nullopt, false, true, false, true},
      {"no bootstrap, nothing", std::nullopt, false, false, false, false},
      {"sentinel missing, Wow.exe present", "Data/ready.flag", true, false, false, false},
      {"sentinel present", "Data/ready.flag", false, false, true, true},
      {"backslash sentinel present", "Data\\ready.flag", false, false, true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(install_dir());
    fs::create_directories(install_dir());
    if (c.wow_file) test::write_file(install_dir() / "Wow.exe", "MZ");
    if (c.wow_folder) fs::create_directories(install_dir() / "Wow.exe");
    if (c.sentinel_present) test::write_file(install_dir() / "Data" / "ready.flag", "");
    test::ReleaseDraft draft;
    if (c.sentinel) draft.bootstrap = test::DraftBootstrap{{{"Data/ready.flag", ""}}, *c.sentinel, 0};
    publish(draft);
    const std::string got = ok("check");
    EXPECT_NE(got.find(c.want ? "\"client_installed\":true" : "\"client_installed\":false"), std::string::npos)
        << c.doc << ": " << got;
  }
}

// The marker is looked for through the install folder's handle: what a link reaches, outside or
// not, is no client. Without the mend the probe followed the link.
TEST_F(Commands, CheckFindsNoClientThroughALink) {
  if (const auto why = test::why_no_symlinks()) GTEST_SKIP() << *why;
  test::write_file(root_ / "outside" / "ready.flag", "");
  test::write_file(root_ / "outside" / "Wow.exe", "MZ");
  struct Case {
    std::string_view doc;
    std::optional<std::string> sentinel;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a folder on the way to the sentinel is a link", "Data/ready.flag",
       [&] { fs::create_directory_symlink(root_ / "outside", install_dir() / "Data"); }},
      {"the sentinel is a link", "Data/ready.flag",
       [&] {
         fs::create_directories(install_dir() / "Data");
         fs::create_symlink(root_ / "outside" / "ready.flag", install_dir() / "Data" / "ready.flag");
       }},
      {"Wow.exe is a link", std::nullopt,
       [&] { fs::create_symlink(root_ / "outside" / "Wow.exe", install_dir() / "Wow.exe"); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(install_dir());
    fs::create_directories(install_dir());
    c.plant();
    test::ReleaseDraft draft;
    if (c.sentinel) draft.bootstrap = test::DraftBootstrap{{{"Data/ready.flag", ""}}, *c.sentinel, 0};
    publish(draft);
    const std::string got = ok("check");
    EXPECT_NE(got.find("\"client_installed\":false"), std::string::npos) << c.doc << ": " << got;
  }
}

TEST_F(Commands, CheckRefusesASentinelOutsideTheInstallFolder) {
  for (std::string_view sentinel :
       {"../outside.flag", "/etc/passwd", "C:\\x.flag", "Data/../../x", "", "Data/C:/probe.txt", "Wow.exe."}) {
    test::ReleaseDraft draft;
    draft.bootstrap = test::DraftBootstrap{{{"a", "a"}}, std::string(sentinel), 0};
    publish(draft);
    EXPECT_NE(err("check").find("is not a relative path inside the install folder"), std::string::npos) << sentinel;
  }
}

TEST_F(Commands, CheckFlattensTheReleaseNotesInOrder) {
  test::ReleaseDraft draft;
  draft.changelog = {{3, "2024-03-01", {"a", "b"}}, {2, "2024-02-01", {}}, {1, "2024-01-01", {"c \"q\""}}};
  publish(draft);
  EXPECT_TRUE(ok("check").ends_with(R"("changelog":["a","b","c \"q\""]})"));
}

TEST_F(Commands, CheckAnswersTheFetchErrorWithoutReadingTheState) {
  test::write_file(state_path(), "not json");
  const std::string text = err("check");  // the origin folder holds no manifest
  EXPECT_NE(text.find("(os error 2)"), std::string::npos) << text;
  test::ReleaseDraft draft;
  publish(draft);
  EXPECT_TRUE(err("check").starts_with("json error: ")) << err("check");
}

// "state.json" is one per data folder; pointing the settings at a new, empty folder must not
// report that folder as up to date.
TEST_F(Commands, StateRecordedForAnotherInstallFolderCountsAsNothingInstalled) {
  write_state(5, root_ / "elsewhere");
  test::ReleaseDraft draft;
  draft.version = 5;
  publish(draft);
  EXPECT_TRUE(ok("check").starts_with(R"({"installed_version":0,"target_version":5,)")) << ok("check");
  // The same folder written another way is still this folder; a ".." step is not looked into.
  struct Case {
    fs::path recorded;
    std::uint64_t installed;
  };
  const Case cases[] = {
      {install_dir(), 5},
      {install_dir().string() + "/", 5},
      {install_dir().string() + "//", 5},
      {install_dir().parent_path() / "." / "install" / ".", 5},
      {install_dir().parent_path() / "x" / ".." / "install", 0},
      // Windows file names match whatever their letter case.
      {install_dir().parent_path() / "Install", test::on_windows() ? 5u : 0u},
  };
  for (const Case& c : cases) {
    write_state(5, c.recorded);
    EXPECT_TRUE(ok("check").starts_with(R"({"installed_version":)" + std::to_string(c.installed) + ","))
        << c.recorded << ": " << ok("check");
  }
  write_state(5, "");
  EXPECT_TRUE(ok("check").starts_with(R"({"installed_version":5,)")) << ok("check");
}

TEST_F(Commands, CommandWorkerRunsCallsOneAtATimeInOrder) {
  test::ReleaseDraft draft;
  publish(draft);
  std::vector<std::string> answers;
  std::promise<void> all_done;
  {
    CommandWorker worker(app_, sink_);
    worker.submit("set_config", R"({"installPath":"p1","origin":"o1"})", [&](auto r) { answers.push_back(**r); });
    worker.submit("get_config", "{}", [&](auto r) { answers.push_back(**r); });
    worker.submit("Check", "{}", [&](auto r) { answers.push_back(r ? "handled" : "unknown"); });
    worker.submit("set_config", R"({"installPath":"p2","origin":"o2"})", [&](auto r) { answers.push_back(**r); });
    worker.submit("get_config", "{}", [&](auto r) {
      answers.push_back(**r);
      all_done.set_value();
    });
    ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"null", R"({"install_path":"p1","origin":"o1"})", "unknown", "null",
                                               R"({"install_path":"p2","origin":"o2"})"}));
}

}  // namespace
}  // namespace orvane
