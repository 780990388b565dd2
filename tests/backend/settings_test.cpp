/*
 * Tests how the backend settings choose the per-user data folder from LOCALAPPDATA, XDG_DATA_HOME
 * and HOME, and how the default config places its install path beneath that folder. They also
 * cover parsing and writing the launcher config JSON, saving it through a temporary sibling file,
 * and falling back to defaults at startup. Each case scopes its environment with ScopedEnv, and
 * the SavedConfig fixture points LOCALAPPDATA at a fresh temp folder so that saves and loads use
 * `<root>/Orvane/config.json`. The built-in public key is compared against the shipped key file.
 */
#include "orvane/backend/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "build_paths.hpp"
#include "orvane/backend/app_state.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// An empty LOCALAPPDATA (third row) counts as unset, so the lookup falls through to XDG_DATA_HOME;
// with nothing set, the bare relative name is used.
TEST(DataDir, FollowsLocalAppDataThenThePlatformFolderThenTheRelativeName) {
  test::TempDir xdg;
  struct Case {
    std::optional<std::string> local_app_data;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    fs::path want;
  };
  // Windows knows no per-user folder but LOCALAPPDATA: XDG_DATA_HOME and HOME mean nothing there.
  const bool follows_xdg = !test::on_windows();
  const Case cases[] = {
      {"/x/Local", std::nullopt, "/home/u", "/x/Local/Orvane"},
      {"/x/Local/", std::nullopt, "/home/u", "/x/Local/Orvane"},  // no second separator
      {"", xdg.path().string(), "/home/u", follows_xdg ? xdg.path() / "Orvane" : "Orvane"},
      {std::nullopt, xdg.path().string(), "/home/u", follows_xdg ? xdg.path() / "Orvane" : "Orvane"},
      {std::nullopt, std::nullopt, "/home/u", follows_xdg ? "/home/u/.local/share/Orvane" : "Orvane"},
      {std::nullopt, std::nullopt, std::nullopt, "Orvane"},
  };
  for (const Case& c : cases) {
    ScopedEnv local("LOCALAPPDATA", c.local_app_data);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    // Both sides are normalised so that separator style cannot decide the result; the message
    // names the failing row's LOCALAPPDATA, or "(unset)" when it is nullopt.
    EXPECT_EQ(data_dir().lexically_normal(), c.want.lexically_normal()) << c.local_app_data.value_or("(unset)");
    // default_config derives install_path from the same data folder, so it follows every row with
    // "Client" appended.
    EXPECT_EQ(fs::path(default_config().install_path).lexically_normal(), (c.want / "Client").lexically_normal());
  }
}

TEST(DefaultConfig, UsesTheBuiltInOriginAndNeverCreatesTheDataFolder) {
  test::TempDir root;
  ScopedEnv local("LOCALAPPDATA", root.path().string());
  // default_config only computes paths: the check at the end of this test shows that the data
  // folder under the temp root is still absent afterwards.
  const LauncherConfig config = default_config();
  EXPECT_EQ(config.origin, default_origin());
  // "https://" and a host of 19 characters in three labels, with no port, path or trailing slash.
  ASSERT_TRUE(config.origin.starts_with("https://")) << config.origin;
  EXPECT_EQ(config.origin.size(), 27u) << config.origin;
  const std::string host = config.origin.substr(8);
  EXPECT_EQ(std::count(host.begin(), host.end(), '.'), 2) << host;
  constexpr std::string_view kHostCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";
  // Only letters, digits, hyphen and dot are allowed, so a port colon or a path slash fails here.
  EXPECT_EQ(host.find_first_not_of(kHostCharacters), std::string::npos) << host;
  EXPECT_EQ(config.install_path, (root.path() / "Orvane" / "Client").string());
  EXPECT_FALSE(fs::exists(root / "Orvane"));
}

TEST(ParseLauncherConfig, AcceptsTheObjectAndArrayFormsAndRefusesEverythingElse) {
  struct Case {
    std::string_view doc;
    std::optional<LauncherConfig> want;  // nullopt: refused
  };
  // Aggregate order is install_path then origin, so ab matches the object rows that give
  // install_path "A" and origin "B".
  const LauncherConfig ab{"A", "B"};
  const Case cases[] = {
      {R"({"install_path":"A","origin":"B"})", ab},
      {R"({"origin":"B","install_path":"A"})", ab},
      {R"({"install_path":"A","extra":[{"x":[1,{"y":null}]}],"origin":"B"})", ab},
      {R"(["A","B"])", ab},
      {"{\"install_path\":\"A\",\"origin\":\"B\"}\n\n  \t\r\n", ab},
      {R"({"install_path":"C:\\Games\\Client","origin":"o"})", LauncherConfig{"C:\\Games\\Client", "o"}},
      {R"({"install_path":"\u00e9\t","origin":""})", LauncherConfig{"\xC3\xA9\t", ""}},
      {R"({"install_path":"A","install_path":"A","origin":"B"})", std::nullopt},
      {R"({"install_path":"A","origin":null})", std::nullopt},
      {R"({"install_path":"A"})", std::nullopt},
      {R"({"install_path":"A","origin":5})", std::nullopt},
      {R"({"Install_Path":"A","origin":"B"})", std::nullopt},
      {R"(["A"])", std::nullopt},
      {R"(["A","B","C"])", std::nullopt},
      {"\xEF\xBB\xBF{\"install_path\":\"A\",\"origin\":\"B\"}", std::nullopt},
      {R"({"install_path":"A","origin":"B"} x)", std::nullopt},
      {R"({"install_path":"A","origin":"B",})", std::nullopt},
      {R"({"install_path":"A","origin":"\ud800"})", std::nullopt},
      {"null", std::nullopt},
      {"\"A\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_launcher_config(c.doc);
    if (c.want) {
      // The assertion stops at the first wrongly refused document and prints the parser's error
      // text.
      ASSERT_TRUE(got.has_value()) << c.doc << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.doc;
    } else {
      EXPECT_FALSE(got.has_value()) << c.doc;
    }
  }
}

// Messages call the record "struct LauncherConfig" and quote field names in backticks; in the
// third call the duplicate is reported even though origin is also missing and both copies hold the
// same value.
TEST(ParseLauncherConfig, NamesTheRecordInItsErrors) {
  EXPECT_EQ(parse_launcher_config("null").error().message, "invalid type: null, expected struct LauncherConfig");
  EXPECT_EQ(parse_launcher_config(R"(["A"])").error().message,
            "invalid length 1, expected struct LauncherConfig with 2 elements");
  EXPECT_EQ(parse_launcher_config(R"({"install_path":"A","install_path":"A"})").error().message,
            "duplicate field `install_path`");
  EXPECT_EQ(parse_launcher_config(R"({"install_path":"A"})").error().message, "missing field `origin`");
}

TEST(SerializeLauncherConfig, WritesTheCompactAndTheFourLineForms) {
  const LauncherConfig config{"C:\\Games\\\"Client\"\t\xC3\xA9/x\x01", "https://o.example.test"};
  EXPECT_EQ(serialize_launcher_config(config), R"({"install_path":"C:\\Games\\\"Client\"\t)"
                                               "\xC3\xA9"
                                               R"(/x\u0001","origin":"https://o.example.test"})");
  EXPECT_EQ(launcher_config_file_text(LauncherConfig{"C:\\Games\\Client", "o"}),
            "{\n  \"install_path\": \"C:\\\\Games\\\\Client\",\n  \"origin\": \"o\"\n}");
}

class SavedConfig : public ::testing::Test {
 protected:
  test::TempDir root_;
  // root_ is declared before local_, so the folder already exists when local_ is built from its
  // path.
  ScopedEnv local_{"LOCALAPPDATA", root_.path().string()};
};

TEST_F(SavedConfig, RoundTripsEveryTextByteForByte) {
  const LauncherConfig cases[] = {
      {"C:\\Games\\Client", "https://patch.example.test"},
      {"", ""},
      {"a \"quoted\"\tname \xC3\xA9", "/srv/origin"},
  };
  for (const LauncherConfig& config : cases) {
    ASSERT_TRUE(save_launcher_config(config).has_value());
    const std::string text = test::read_file(root_ / "Orvane" / "config.json");
    // Each save replaces the previous file whole, so shorter later rows would expose leftover
    // bytes.
    EXPECT_EQ(text, launcher_config_file_text(config));
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(load_startup_config(), config);
  }
  // After every successful save, the temporary sibling that the save writes through is gone.
  EXPECT_FALSE(fs::exists(root_ / "Orvane" / "config.json.tmp"));
}

TEST_F(SavedConfig, AFailedSaveLeavesThePreviousFileReadable) {
  const LauncherConfig old{"old", "old-origin"};
  ASSERT_TRUE(save_launcher_config(old).has_value());
  // A folder where the temporary sibling must go makes the write fail part-way.
  fs::create_directories(root_ / "Orvane" / "config.json.tmp");
  const auto saved = save_launcher_config(LauncherConfig{"new", "new-origin"});
  ASSERT_FALSE(saved.has_value());
  // The error text carries the system error code in "(os error N)" form.
  EXPECT_NE(saved.error().text().find("(os error"), std::string::npos) << saved.error().text();
  EXPECT_EQ(load_startup_config(), old);
}

// Startup never reports an error: no file, a missing field, bytes before the object, trailing
// text, or a folder in place of the file all yield default_config.
TEST_F(SavedConfig, StartupFallsBackToDefaultsSilentlyAndCreatesNothing) {
  EXPECT_EQ(load_startup_config(), default_config());
  EXPECT_FALSE(fs::exists(root_ / "Orvane"));

  const std::string broken[] = {
      R"({"install_path":"only"})",
      "\xEF\xBB\xBF{\"install_path\":\"A\",\"origin\":\"B\"}",
      R"({"install_path":"A","origin":"B"}})",
  };
  for (const std::string& text : broken) {
    test::write_file(root_ / "Orvane" / "config.json", text);
    EXPECT_EQ(load_startup_config(), default_config()) << text;
    // The fallback neither rewrites nor removes the broken file.
    EXPECT_EQ(test::read_file(root_ / "Orvane" / "config.json"), text);
  }
  fs::remove(root_ / "Orvane" / "config.json");
  fs::create_directories(root_ / "Orvane" / "config.json");
  EXPECT_EQ(load_startup_config(), default_config());
}

// The key must equal keys/orvane.pub byte for byte: a line beginning "untrusted comment: ", then
// one key line.
TEST(BuiltInPublicKey, IsTheShippedTwoLinePublicKeyFile) {
  const std::string shipped = test::read_file(fs::path(test::source_dir()) / "keys" / "orvane.pub");
  EXPECT_EQ(built_in_public_key(), shipped);
  const std::string_view key = built_in_public_key();
  ASSERT_TRUE(key.starts_with("untrusted comment: "));
  const auto first_lf = key.find('\n');
  ASSERT_NE(first_lf, std::string_view::npos);
  // Everything after the first LF is 57 bytes, so exactly one line follows the comment line.
  EXPECT_EQ(key.size() - first_lf - 1, 57u);  // the 56-character key line and its LF
  EXPECT_TRUE(key.ends_with("\n"));
  EXPECT_EQ(key.find("secret"), std::string_view::npos);
}

}  // namespace
}  // namespace orvane
