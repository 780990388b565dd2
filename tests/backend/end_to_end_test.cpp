// The page's whole flow without a window: every command and event against an nginx origin.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend_fixture.hpp"
#include "nginx_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class EndToEnd : public test::BackendWorld {};

TEST_F(EndToEnd, FirstInstallUpdateAndPlayOverHttp) {
  test::ReleaseDraft draft;
  draft.version = 3;
  draft.display_version = "3.0 \u00b7 Frost";
  const std::string game = test::stand_in_game();
  const std::string game_size = std::to_string(game.size());
  draft.files = {{"Data/common.mpq", test::random_content(200000, 7)}, {"Wow.exe", game}};
  draft.bootstrap = test::DraftBootstrap{
      {{"Data/common.mpq", draft.files[0].content}, {"Data/ready.flag", "ok"}}, "Data/ready.flag", 50000};
  draft.changelog = {{3, "2024-03-01", {"Frost arrives", "Fixes"}}};
  publish(draft);
  test::NginxFixture nginx(origin_dir());

  const std::string settings =
      "{\"installPath\":" + json_string(install_dir().string()) + ",\"origin\":" + json_string(nginx.url()) + "}";
  EXPECT_EQ(ok("set_config", settings), "null");
  EXPECT_EQ(ok("get_config"), "{\"install_path\":" + json_string(install_dir().string()) +
                                  ",\"origin\":" + json_string(nginx.url()) + "}");
  EXPECT_EQ(ok("start_watchers"), "null");
  EXPECT_EQ(ok("check"),
            "{\"installed_version\":0,\"target_version\":3,\"display_version\":\"3.0 \u00b7 Frost\","
            "\"update_available\":true,\"up_to_date\":false,\"client_installed\":false,"
            "\"changelog\":[\"Frost arrives\",\"Fixes\"]}");
  EXPECT_EQ(ok("heal_state"), R"({"models":null,"icons":null,"sync_age_s":null})");

  const test::Event done = sync_to_end();
  EXPECT_EQ(done, (test::Event{"sync-done", R"({"applied":1,"skipped":1,"deleted":0,"bytes":)" + game_size +
                                                R"(,"version":3,"realmlist_changed":true})"}));
  EXPECT_EQ(sink_.name_runs(), (std::vector<std::string>{"bootstrap-progress", "sync-progress", "sync-done"}));
  EXPECT_EQ(sink_.named("sync-progress").back().payload,
            R"({"file":"Wow.exe","downloaded":)" + game_size + R"(,"total":)" + game_size + R"(,"percent":100.0})");

  EXPECT_NE(ok("check").find(R"("update_available":false,"up_to_date":true,"client_installed":true)"),
            std::string::npos);
  const std::string heal = ok("heal_state");
  EXPECT_TRUE(heal.starts_with(R"({"models":null,"icons":null,"sync_age_s":)")) << heal;
  EXPECT_NE(heal, R"({"models":null,"icons":null,"sync_age_s":null})");

  fs::permissions(install_dir() / "Wow.exe", fs::perms::owner_all, fs::perm_options::replace);
  const std::string pid = ok("launch_game");
  EXPECT_GT(std::stoull(pid), 0u);
}

}  // namespace
}  // namespace orvane
