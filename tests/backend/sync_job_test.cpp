#include "orvane/backend/sync_job.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>

#include "backend_fixture.hpp"
#include "nginx_fixture.hpp"
#include "orvane/platform/file.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::BackendWorld;
using test::Event;

// A second launcher: a copy of this program started with ORVANE_TEST_SYNC_INSTALL set runs one
// sync job on that install folder, from ORVANE_TEST_SYNC_ORIGIN, trusting the key in the file
// ORVANE_TEST_SYNC_KEY, with the data folder its LOCALAPPDATA names; it prints the outcome and
// ends before any test runs.
class SecondLauncher : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto install = test::get_environment("ORVANE_TEST_SYNC_INSTALL");
    if (!install) return;
    const LauncherConfig config{*install, test::get_environment("ORVANE_TEST_SYNC_ORIGIN").value_or("")};
    const std::string key = test::read_file(native_path(test::get_environment("ORVANE_TEST_SYNC_KEY").value_or("")));
    test::RecordingSink sink;
    const auto outcome = sync_worker(sink, config, key);
    std::printf("second launcher: %s\n", outcome ? sync_report_json(*outcome).c_str() : outcome.error().text().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const kSecondLauncher =
    ::testing::AddGlobalTestEnvironment(new SecondLauncher);

TEST(ProgressPayloads, PercentDividesFirstAndOnlyTheBootstrapCapsIt) {
  struct Case {
    BootstrapPhase phase;
    std::uint64_t done, total;
    std::string_view bootstrap, sync;
  };
  const Case cases[] = {
      {BootstrapPhase::Download, 1, 3, R"({"phase":"download","downloaded":1,"total":3,"percent":33.33333333333333})",
       R"({"file":"Data/a.mpq","downloaded":1,"total":3,"percent":33.33333333333333})"},
      {BootstrapPhase::Verify, 29, 100,
       R"({"phase":"verify","downloaded":29,"total":100,"percent":28.999999999999996})",
       R"({"file":"Data/a.mpq","downloaded":29,"total":100,"percent":28.999999999999996})"},
      {BootstrapPhase::Unpack, 150, 100, R"({"phase":"unpack","downloaded":150,"total":100,"percent":100.0})",
       R"({"file":"Data/a.mpq","downloaded":150,"total":100,"percent":150.0})"},
      {BootstrapPhase::Unpack, 5, 0, R"({"phase":"unpack","downloaded":5,"total":0,"percent":0.0})",
       R"({"file":"Data/a.mpq","downloaded":5,"total":0,"percent":0.0})"},
      {BootstrapPhase::Unpack, 100, 100, R"({"phase":"unpack","downloaded":100,"total":100,"percent":100.0})",
       R"({"file":"Data/a.mpq","downloaded":100,"total":100,"percent":100.0})"},
      {BootstrapPhase::Download, 18446744073709551615u, 18446744073709551615u,
       R"({"phase":"download","downloaded":18446744073709551615,"total":18446744073709551615,"percent":100.0})",
       R"({"file":"Data/a.mpq","downloaded":18446744073709551615,"total":18446744073709551615,"percent":100.0})"},
  };
  for (const Case& c : cases) {
    test::RecordingSink sink;
    emit_bootstrap_progress(sink, c.phase, c.done, c.total);
    emit_sync_progress(sink, sync_op::Download{"Data/a.mpq", "/files/x", "x", c.total}, c.done, c.total);
    EXPECT_EQ(sink.events(), (std::vector<Event>{{"bootstrap-progress", std::string(c.bootstrap)},
                                                 {"sync-progress", std::string(c.sync)}}));
  }
}

TEST(ProgressPayloads, ReportAndErrorPayloads) {
  EXPECT_EQ(sync_report_json(SyncReport{3, 2, 1, 4096, 7, true}),
            R"({"applied":3,"skipped":2,"deleted":1,"bytes":4096,"version":7,"realmlist_changed":true})");
  EXPECT_EQ(json_string("Wow.exe is running \u2014 close \"it\"\n"),
            "\"Wow.exe is running \u2014 close \\\"it\\\"\\n\"");
}

class SyncJobs : public BackendWorld {
 protected:
  test::ReleaseDraft two_file_release() {
    test::ReleaseDraft draft;
    draft.version = 2;
    draft.files = {{"Data/a.mpq", test::random_content(300000, 1)}, {"Wow.exe", "MZ client v2"}};
    return draft;
  }
  // The two-file release with an archive holding older content, published over an install whose
  // "state.json" already names that release.
  test::ReleaseDraft bootstrap_over_recorded_release() {
    auto draft = two_file_release();
    draft.bootstrap =
        test::DraftBootstrap{{{"Data/a.mpq", "archive-era content"}, {"Data/ready.flag", "1"}}, "Data/ready.flag", 0};
    publish(draft);
    write_state(draft.version, install_dir());
    return draft;
  }
  void expect_installed(const test::ReleaseDraft& draft) {
    for (const auto& file : draft.files)
      EXPECT_EQ(test::read_file(install_dir() / file.path), file.content) << file.path;
  }
  void expect_well_formed_progress(const std::vector<Event>& events) {
    for (const Event& e : events) {
      if (e.name != "sync-progress") continue;
      EXPECT_TRUE(e.payload.starts_with(R"({"file":")")) << e.payload;
      EXPECT_NE(e.payload.find(R"(,"percent":)"), std::string::npos) << e.payload;
    }
  }
};

TEST_F(SyncJobs, ASyncReportsProgressThenDoneAndRemovesTheCacheOnlyWhenFilesWereApplied) {
  const auto draft = two_file_release();
  publish(draft);
  test::write_file(install_dir() / "Cache" / "WDB" / "enUS" / "creaturecache.wdb", "stale");
  bool time_recorded_before_done = false;
  sink_.on_emit = [&](const Event& e) {
    if (e.name == "sync-done") time_recorded_before_done = app_.last_sync().has_value();
  };
  EXPECT_FALSE(app_.last_sync().has_value());

  const Event last = sync_to_end();
  EXPECT_EQ(last, (Event{"sync-done", R"({"applied":2,"skipped":0,"deleted":0,"bytes":300012,"version":2,)"
                                      R"("realmlist_changed":true})"}));
  EXPECT_EQ(sink_.name_runs(), (std::vector<std::string>{"sync-progress", "sync-done"}));
  expect_well_formed_progress(sink_.events());
  const auto progress = sink_.named("sync-progress");
  EXPECT_EQ(progress.back().payload, R"({"file":"Wow.exe","downloaded":12,"total":12,"percent":100.0})");
  EXPECT_TRUE(time_recorded_before_done);
  expect_installed(draft);
  EXPECT_FALSE(fs::exists(install_dir() / "Cache" / "WDB"));
  EXPECT_TRUE(fs::exists(install_dir() / "Cache"));

  // Equal versions: nothing applied, the cache stays, the time is still recorded.
  test::write_file(install_dir() / "Cache" / "WDB" / "kept.wdb", "x");
  sink_.clear();
  const Event again = sync_to_end();
  EXPECT_EQ(again.payload, R"({"applied":0,"skipped":0,"deleted":0,"bytes":0,"version":2,"realmlist_changed":false})");
  EXPECT_EQ(sink_.name_runs(), (std::vector<std::string>{"sync-done"}));
  EXPECT_TRUE(fs::exists(install_dir() / "Cache" / "WDB" / "kept.wdb"));
  EXPECT_TRUE(app_.last_sync().has_value());
}

// The cache goes while the job still holds the install folder: the job's own locks are let go
// when sync_worker returns. Without the mend it went afterwards, when another launcher could
// have started a sync on the folder in between.
TEST_F(SyncJobs, TheCacheGoesBeforeTheJobLetsGoOfTheInstallFolder) {
  publish(two_file_release());
  test::write_file(install_dir() / "Cache" / "WDB" / "enUS" / "creaturecache.wdb", "stale");
  const auto outcome = sync_worker(sink_, app_.config(), app_.trusted_key());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  EXPECT_EQ(outcome->applied, 2u);
  EXPECT_FALSE(fs::exists(install_dir() / "Cache" / "WDB"));
}

// The cache removal goes through the install folder's handle: a link on the way is never
// followed, and a link named `WDB` goes as itself. Without the mend a `Cache` link to an outside
// folder lost that folder's `WDB` with everything in it.
TEST_F(SyncJobs, TheCacheRemovalNeverReachesThroughALink) {
  if (const auto why = test::why_no_symlinks()) GTEST_SKIP() << *why;
  const fs::path outside = root_ / "outside";
  struct Case {
    std::string_view doc;
    std::function<void()> plant;
    bool cache_left;  // `Cache/WDB` is still there afterwards (a link to a folder counts)
  };
  const Case cases[] = {
      {"WDB a link to an outside folder",
       [&] {
         fs::create_directories(install_dir() / "Cache");
         fs::create_directory_symlink(outside / "WDB", install_dir() / "Cache" / "WDB");
       },
       false},
      {"Cache a link to an outside folder holding WDB",
       [&] {
         fs::create_directories(install_dir());
         fs::create_directory_symlink(outside, install_dir() / "Cache");
       },
       true},
      {"a link inside WDB to an outside folder",
       [&] {
         test::write_file(install_dir() / "Cache" / "WDB" / "enUS" / "creaturecache.wdb", "stale");
         fs::create_directory_symlink(outside, install_dir() / "Cache" / "WDB" / "enUS" / "outside");
       },
       false},
  };
  std::uint64_t version = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    fs::remove_all(install_dir());
    fs::remove_all(outside);
    test::write_file(outside / "WDB" / "enUS" / "itemcache.wdb", "the user's own");
    test::write_file(outside / "keep.txt", "kept");
    const auto outside_before = test::folder_listing(outside);
    auto draft = two_file_release();
    draft.version = ++version;
    publish(draft);
    c.plant();
    const Event last = sync_to_end();
    ASSERT_EQ(last.name, "sync-done") << last.payload;
    EXPECT_FALSE(last.payload.starts_with(R"({"applied":0,)")) << last.payload;
    EXPECT_EQ(test::folder_listing(outside), outside_before);
    EXPECT_EQ(fs::exists(fs::symlink_status(install_dir() / "Cache" / "WDB")), c.cache_left);
  }
}

TEST_F(SyncJobs, AFailedFetchSendsOnlySyncError) {
  const std::string not_found = IoError::from_os(test::os_codes().file_not_found).text();
  struct Case {
    std::string_view doc;
    std::function<void()> damage;
    std::string_view want_prefix;
  };
  const Case cases[] = {
      {"no manifest", [] {}, not_found},
      {"tampered manifest",
       [&] {
         publish(two_file_release());
         test::write_file(origin_dir() / "manifest.json", test::read_file(origin_dir() / "manifest.json") + " ");
       },
       "manifest signature is invalid \u2014 refusing to proceed"},
      {"missing signature",
       [&] {
         publish(two_file_release());
         fs::remove(origin_dir() / "manifest.json.minisig");
       },
       not_found},
  };
  for (const Case& c : cases) {
    fs::remove_all(origin_dir());
    fs::create_directories(origin_dir());
    c.damage();
    sink_.clear();
    const Event last = sync_to_end();
    EXPECT_EQ(sink_.events().size(), 1u) << c.doc;
    EXPECT_EQ(last.name, "sync-error") << c.doc;
    EXPECT_EQ(last.payload, json_string(c.want_prefix)) << c.doc;
    EXPECT_FALSE(fs::exists(install_dir())) << c.doc;
    EXPECT_FALSE(app_.last_sync().has_value());
  }
}

TEST_F(SyncJobs, ABootstrapRunsFirstWhenItsSentinelIsMissing) {
  auto draft = two_file_release();
  draft.bootstrap =
      test::DraftBootstrap{{{"Data/a.mpq", draft.files[0].content}, {"Data/ready.flag", "1"}}, "Data/ready.flag", 0};
  publish(draft);
  const Event last = sync_to_end();
  ASSERT_EQ(last.name, "sync-done") << last.payload;
  const auto runs = sink_.name_runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front(), "bootstrap-progress");
  EXPECT_EQ(runs.back(), "sync-done");
  // Bootstrap events all come before any sync event.
  EXPECT_LE(runs.size(), 3u);
  const auto boot = sink_.named("bootstrap-progress");
  EXPECT_TRUE(boot.front().payload.starts_with(R"({"phase":"download",)")) << boot.front().payload;
  EXPECT_TRUE(boot.back().payload.starts_with(R"({"phase":"unpack",)")) << boot.back().payload;
  EXPECT_TRUE(boot.back().payload.ends_with(R"("percent":100.0})")) << boot.back().payload;
  // Only the file that the archive did not hold is fetched.
  EXPECT_EQ(sink_.named("sync-progress").back().payload,
            R"({"file":"Wow.exe","downloaded":12,"total":12,"percent":100.0})");
  EXPECT_TRUE(last.payload.starts_with(R"({"applied":1,"skipped":1,)")) << last.payload;
  expect_installed(draft);
  EXPECT_TRUE(fs::exists(install_dir() / "Data" / "ready.flag"));

  // With the sentinel in place the next release skips the bootstrap.
  draft.version = 3;
  draft.files[1].content = "MZ client v3";
  publish(draft);
  sink_.clear();
  EXPECT_EQ(sync_to_end().name, "sync-done");
  EXPECT_TRUE(sink_.named("bootstrap-progress").empty());
  expect_installed(draft);
}

TEST_F(SyncJobs, ChunkedBootstrapInstallsTheSameClient) {
  auto draft = two_file_release();
  draft.bootstrap =
      test::DraftBootstrap{{{"Data/a.mpq", draft.files[0].content}, {"Data/ready.flag", "1"}}, "Data/ready.flag", 4096};
  publish(draft);
  EXPECT_EQ(sync_to_end().name, "sync-done");
  EXPECT_FALSE(sink_.named("bootstrap-progress").empty());
  expect_installed(draft);
}

// Without the mend, a bootstrap over an install whose "state.json" already names the release
// leaves the archive's old files in place and reports success.
TEST_F(SyncJobs, AfterABootstrapThePassChecksEveryExtractedFile) {
  const auto draft = bootstrap_over_recorded_release();
  const Event last = sync_to_end();
  ASSERT_EQ(last.name, "sync-done") << last.payload;
  EXPECT_TRUE(last.payload.starts_with(R"({"applied":2,)")) << last.payload;
  expect_installed(draft);
}

TEST_F(SyncJobs, AStateRecordedForAnotherInstallFolderDoesNotEndTheSyncEmptyHanded) {
  const auto draft = two_file_release();
  publish(draft);
  write_state(draft.version, root_ / "old-install");
  const Event last = sync_to_end();
  EXPECT_TRUE(last.payload.starts_with(R"({"applied":2,)")) << last.payload;
  expect_installed(draft);
  auto state = load_state(state_path());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->install_path, install_dir());
}

TEST_F(SyncJobs, AFailingBootstrapSendsOnlySyncErrorAndReadsNoState) {
  auto draft = two_file_release();
  draft.bootstrap = test::DraftBootstrap{{{"Data/ready.flag", "1"}}, "Data/ready.flag", 0};
  publish(draft);
  fs::remove(origin_dir() / "bootstrap" / "client.tar.zst");
  test::write_file(state_path(), "not json");  // would fail the sync if it were read
  const Event last = sync_to_end();
  EXPECT_EQ(last.name, "sync-error");
  EXPECT_TRUE(last.payload.starts_with("\"io error: ")) << last.payload;
  for (const Event& e : sink_.events()) EXPECT_NE(e.name, "sync-progress");
  EXPECT_EQ(sink_.named("sync-error").size(), 1u);
  EXPECT_TRUE(sink_.named("sync-done").empty());
}

TEST_F(SyncJobs, ASentinelOutsideTheInstallFolderIsRefusedBeforeAnythingIsTouched) {
  auto draft = two_file_release();
  draft.bootstrap = test::DraftBootstrap{{{"x", "1"}}, "../escape.flag", 0};
  publish(draft);
  const Event last = sync_to_end();
  EXPECT_EQ(last.name, "sync-error");
  EXPECT_NE(last.payload.find("is not a relative path inside the install folder"), std::string::npos);
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_FALSE(fs::exists(root_ / "escape.flag"));
}

// Without the mend on disk, a pass that fails after the bootstrap leaves "state.json" naming the
// release: check then says up to date and every later sync applies nothing over archive-era files.
TEST_F(SyncJobs, TheCheckAfterABootstrapSurvivesAFailedPass) {
  const auto draft = bootstrap_over_recorded_release();
  const fs::path payload = origin_dir() / "files" / test::sha256_hex(draft.files[1].content);
  fs::rename(payload, root_ / "held-back");

  const Event failed = sync_to_end();
  ASSERT_EQ(failed.name, "sync-error") << failed.payload;
  EXPECT_FALSE(sink_.named("bootstrap-progress").empty());
  auto state = load_state(state_path());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->current_version, 0u);
  EXPECT_EQ(state->install_path, install_dir());
  EXPECT_TRUE(state->files.empty());

  fs::rename(root_ / "held-back", payload);
  EXPECT_TRUE(ok("check").starts_with(R"({"installed_version":0,"target_version":2,"display_version":"1.0",)"
                                      R"("update_available":true,"up_to_date":false,"client_installed":true,)"))
      << ok("check");
  sink_.clear();
  const Event done = sync_to_end();
  ASSERT_EQ(done.name, "sync-done") << done.payload;
  EXPECT_TRUE(sink_.named("bootstrap-progress").empty());
  expect_installed(draft);
  state = load_state(state_path());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->current_version, draft.version);
}

// A user deletes the install folder to reinstall while "state.json" still names the release, and
// the bootstrap stops after the archive wrote the sentinel (here a published archive that ends in
// the middle of a frame). Without the mend every later job finds the sentinel, skips the
// bootstrap, finds equal versions and says done over a half-written client.
TEST_F(SyncJobs, AReinstallWhoseBootstrapStopsHalfWayIsRepairedByTheNextJob) {
  auto draft = two_file_release();
  draft.bootstrap = test::DraftBootstrap{
      {{"Data/ready.flag", "1"}, {"Data/a.mpq", draft.files[0].content}, {"Wow.exe", draft.files[1].content}},
      "Data/ready.flag",
      0};
  const std::string good_manifest = [&] {
    publish(draft);
    return test::read_file(origin_dir() / "manifest.json");
  }();
  write_state(draft.version, install_dir());

  // The same release with its archive cut short, signed as published.
  const fs::path archive = origin_dir() / "bootstrap" / "client.tar.zst";
  const std::string whole = test::read_file(archive);
  const std::string cut = whole.substr(0, whole.size() / 2);
  test::write_file(origin_dir() / "bootstrap" / "cut.tar.zst", cut);
  std::string cut_manifest = good_manifest;
  const std::pair<std::string, std::string> edits[] = {{test::sha256_hex(whole), test::sha256_hex(cut)},
                                                       {"\"/bootstrap/client.tar.zst\"", "\"/bootstrap/cut.tar.zst\""}};
  for (const auto& [from, to] : edits) {
    const std::size_t at = cut_manifest.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    cut_manifest.replace(at, from.size(), to);
  }
  auto republish = [&](const std::string& manifest) {
    test::write_file(origin_dir() / "manifest.json", manifest);
    (void)key_.sign_file(origin_dir() / "manifest.json", origin_dir() / "manifest.json.minisig");
  };
  republish(cut_manifest);

  const Event stopped = sync_to_end();
  ASSERT_EQ(stopped.name, "sync-error") << stopped.payload;
  ASSERT_TRUE(fs::exists(install_dir() / "Data" / "ready.flag"));
  ASSERT_FALSE(fs::exists(install_dir() / "Wow.exe"));

  republish(good_manifest);
  sink_.clear();
  const Event done = sync_to_end();
  ASSERT_EQ(done.name, "sync-done") << done.payload;
  EXPECT_TRUE(sink_.named("bootstrap-progress").empty());
  expect_installed(draft);
  const auto state = load_state(state_path());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->current_version, draft.version);
  EXPECT_EQ(state->files.size(), draft.files.size());
}

// Refusals at the pass's gates leave no trace in the install folder, and a release already in
// place needs nothing from it: no lock or staging folder is made there ahead of the engine.
TEST_F(SyncJobs, NothingIsCreatedInTheInstallFolderBeforeTheEngineNeedsIt) {
  struct Case {
    std::string_view doc;
    std::string min_launcher_version;
    std::uint64_t installed;
    std::string_view want;
  };
  const Case cases[] = {
      {"launcher too old", "9.0.0", 0, "sync-error"},
      {"rollback", "0.2.0", 5, "sync-error"},
      {"equal versions", "0.2.0", 2, "sync-done"},
  };
  for (const Case& c : cases) {
    auto draft = two_file_release();
    draft.min_launcher_version = c.min_launcher_version;
    publish(draft);
    write_state(c.installed, install_dir());
    sink_.clear();
    const Event last = sync_to_end();
    EXPECT_EQ(last.name, c.want) << c.doc << ": " << last.payload;
    EXPECT_FALSE(fs::exists(install_dir())) << c.doc;
  }

  // An install folder that could not even be created: equal versions still succeed.
  test::write_file(root_ / "plain-file", "not a folder");
  const fs::path unreachable = root_ / "plain-file" / "install";
  app_.set_config(LauncherConfig{unreachable.string(), origin_dir().string()});
  write_state(2, unreachable);
  sink_.clear();
  EXPECT_EQ(sync_to_end(), (Event{"sync-done", R"({"applied":0,"skipped":0,"deleted":0,"bytes":0,"version":2,)"
                                               R"("realmlist_changed":false})"}));
}

// A bootstrap that completed but was stopped before its clean-up leaves a client's worth of
// staged chunks; a later job that finds the sentinel deletes what the record names, nothing else.
TEST_F(SyncJobs, StagedBootstrapFilesLeftBehindAreRemovedOnceTheSentinelIsThere) {
  auto draft = two_file_release();
  draft.bootstrap =
      test::DraftBootstrap{{{"Data/a.mpq", draft.files[0].content}, {"Data/ready.flag", "1"}}, "Data/ready.flag", 4096};
  publish(draft);
  ASSERT_EQ(sync_to_end().name, "sync-done");

  const fs::path staging = install_dir() / ".staging";
  std::vector<std::string> left;
  for (int n = 0; fs::exists(origin_dir() / "bootstrap" / ("part" + std::to_string(n))); ++n) {
    const std::string chunk = test::read_file(origin_dir() / "bootstrap" / ("part" + std::to_string(n)));
    left.push_back(test::sha256_hex(chunk));
    test::write_file(staging / left.back(), chunk);
  }
  ASSERT_GT(left.size(), 2u);
  test::write_file(staging / (left.back() + ".part"), "half");
  const std::string whole = test::sha256_hex(test::read_file(origin_dir() / "bootstrap" / "client.tar.zst"));
  const std::vector<std::string> others = {whole, std::string(64, 'a'), std::string(64, 'a') + ".part", "notes.txt"};
  for (const auto& name : others) test::write_file(staging / name, "not the bootstrap's");

  sink_.clear();
  ASSERT_EQ(sync_to_end().name, "sync-done");
  EXPECT_TRUE(sink_.named("bootstrap-progress").empty());
  for (const auto& name : left) EXPECT_FALSE(fs::exists(staging / name)) << name;
  EXPECT_FALSE(fs::exists(staging / (left.back() + ".part")));
  for (const auto& name : others) EXPECT_EQ(test::read_file(staging / name), "not the bootstrap's") << name;
  expect_installed(draft);
}

// Holds a running sync at its first progress event until released.
class HeldSync {
 public:
  explicit HeldSync(test::RecordingSink& sink) {
    sink.on_emit = [this](const Event& e) {
      if (e.name == "sync-progress" && !held_.exchange(true)) {
        reached_.set_value();
        release_.get_future().wait();
      }
    };
  }
  bool wait_reached() { return reached_.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
  void release() { release_.set_value(); }

 private:
  std::atomic<bool> held_{false};
  std::promise<void> reached_;
  std::promise<void> release_;
};

TEST_F(SyncJobs, ASecondSyncIsRefusedAndSettingsChangedMidSyncApplyOnlyToTheNext) {
  const auto draft = two_file_release();
  publish(draft);
  HeldSync held(sink_);
  ASSERT_EQ(ok("run_sync"), "null");
  ASSERT_TRUE(held.wait_reached());

  EXPECT_EQ(err("run_sync"), "a sync is already running");
  // Another job on the same data folder, of any launcher, is refused by that folder's lock.
  auto direct = sync_worker(sink_, app_.config(), app_.trusted_key());
  ASSERT_FALSE(direct.has_value());
  EXPECT_TRUE(direct.error().is_already_running());
  EXPECT_EQ(direct.error().text(), "a sync is already running");

  const fs::path other_origin = root_ / "other-origin";
  EXPECT_EQ(ok("set_config", "{\"installPath\":" + json_string((root_ / "other").string()) +
                                 ",\"origin\":" + json_string(other_origin.string()) + "}"),
            "null");
  held.release();
  ASSERT_TRUE(sink_.wait_for_final());
  EXPECT_EQ(sink_.events().back().name, "sync-done") << sink_.events().back().payload;
  expect_installed(draft);
  EXPECT_FALSE(fs::exists(root_ / "other"));

  sink_.on_emit = nullptr;
  const Event next = sync_to_end();
  EXPECT_EQ(next.name, "sync-error");
  // Its origin folder does not exist.
  const std::string missing_folder = "(os error " + std::to_string(test::os_codes().folder_not_found) + ")";
  EXPECT_NE(next.payload.find(missing_folder), std::string::npos) << next.payload;
}

// Two launchers with two data folders (two accounts) on one install folder: while one syncs, the
// other's job is refused as a second job of one launcher is, and touches nothing; afterwards it
// runs. Without the mend both synced at once and left missing files and stale staged ones.
TEST_F(SyncJobs, ALauncherWithAnotherDataFolderIsRefusedWhileTheInstallFolderSyncs) {
  const auto draft = two_file_release();
  publish(draft);
  test::write_file(root_ / "key.pub", key_.public_key_file_text());
  const fs::path other_data = root_ / "other-local";
  auto second_launcher = [&]() -> std::string {
    const auto run = test::run_this_program({{"LOCALAPPDATA", other_data.string()},
                                             {"ORVANE_TEST_SYNC_INSTALL", install_dir().string()},
                                             {"ORVANE_TEST_SYNC_ORIGIN", origin_dir().string()},
                                             {"ORVANE_TEST_SYNC_KEY", (root_ / "key.pub").string()}});
    constexpr std::string_view kSays = "second launcher: ";
    const std::size_t at = run.output.find(kSays);
    if (at == std::string::npos) return "no answer: " + run.output;
    const std::size_t from = at + kSays.size();
    return run.output.substr(from, run.output.find_first_of("\r\n", from) - from);
  };

  HeldSync held(sink_);
  ASSERT_EQ(ok("run_sync"), "null");
  ASSERT_TRUE(held.wait_reached());
  const auto install_before = test::folder_listing(install_dir());
  EXPECT_EQ(second_launcher(), "a sync is already running");
  EXPECT_EQ(test::folder_listing(install_dir()), install_before);
  EXPECT_FALSE(fs::exists(other_data / "Orvane" / "state.json"));

  held.release();
  ASSERT_TRUE(sink_.wait_for_final());
  EXPECT_EQ(sink_.events().back().name, "sync-done") << sink_.events().back().payload;
  expect_installed(draft);
  EXPECT_EQ(second_launcher(),
            R"({"applied":0,"skipped":2,"deleted":0,"bytes":0,"version":2,"realmlist_changed":false})");
  expect_installed(draft);
  EXPECT_TRUE(fs::exists(other_data / "Orvane" / "state.json"));
}

// The lock sits beside "state.json", so it also keeps apart two launchers that share that state
// with different install folders; waiting for it touches no install folder.
TEST_F(SyncJobs, ASyncHeldByAnotherProcessIsRefusedBeforeAnythingIsTouched) {
  publish(two_file_release());
  fs::create_directories(state_path().parent_path());
  const fs::path lock_file = state_path().parent_path() / "sync.lock";

  test::LockHolder other_launcher(lock_file);
  ASSERT_TRUE(other_launcher.holding());

  const Event last = sync_to_end();
  EXPECT_EQ(last, (Event{"sync-error", "\"a sync is already running\""}));
  EXPECT_EQ(sink_.events().size(), 1u);
  EXPECT_FALSE(fs::exists(install_dir()));

  other_launcher.release();
  EXPECT_EQ(sync_to_end().name, "sync-done");
}

// Names outside ASCII all the way: the data folder (LOCALAPPDATA), the install folder, the
// client's files and the archive's entries, from an origin folder and over HTTP.
TEST_F(SyncJobs, InstallsIntoAFolderNamedOutsideAscii) {
  const fs::path local = root_ / "Lokal-J\xC3\xB6rg-\xE6\x9D\xB1\xE4\xBA\xAC";
  const test::ScopedEnv data("LOCALAPPDATA", local.string());
  test::ReleaseDraft draft;
  draft.version = 4;
  draft.files = {{"Data/a.mpq", test::random_content(300000, 4)},
                 {"Interface/AddOns/\xC3\x86r\xC3\xB8/\xE6\x97\xA5\xE6\x9C\xAC.lua", "-- addon"},
                 {"Wow.exe", "MZ client v4"}};
  draft.bootstrap = test::DraftBootstrap{{{"Data/common.mpq", test::random_content(100000, 5)},
                                          {"Data/enUS/\xC3\x84rger-\xE6\x97\xA5\xE6\x9C\xAC.txt", "locale"}},
                                         "Data/common.mpq",
                                         0};
  publish(draft);
  test::NginxFixture nginx(origin_dir());
  std::map<std::string, std::string> want;
  for (const auto& file : draft.bootstrap->files) want[file.path] = file.content;
  for (const auto& file : draft.files) want[file.path] = file.content;
  want["realmlist.wtf"] = draft.realmlist + "\n";

  struct Case {
    std::string_view doc;
    std::string origin;
    std::string folder;
  };
  const Case cases[] = {
      {"origin folder", origin_dir().string(), "Spiele-\xC3\x86r\xC3\xB8-\xE6\x97\xA5\xE6\x9C\xAC"},
      {"HTTP origin", nginx.url(), "Spiele-\xC3\x86r\xC3\xB8-\xE6\x97\xA5\xE6\x9C\xAC-http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const fs::path install = root_ / c.folder;
    EXPECT_EQ(ok("set_config",
                 "{\"installPath\":" + json_string(install.string()) + ",\"origin\":" + json_string(c.origin) + "}"),
              "null");
    const Event done = sync_to_end();
    ASSERT_EQ(done.name, "sync-done") << done.payload;
    for (const auto& [rel, content] : want) {
      const fs::path file = install / native_path(rel);
      ASSERT_TRUE(fs::is_regular_file(file)) << rel;
      EXPECT_TRUE(test::read_file(file) == content) << rel;
    }
    const auto state = load_state(local / "Orvane" / "state.json");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->install_path, install);
    EXPECT_EQ(state->current_version, 4u);
    EXPECT_NE(ok("check").find(R"("up_to_date":true,"client_installed":true)"), std::string::npos) << ok("check");
  }
}

// A data folder and an install folder of 300 characters and more, which the system's plain
// paths cannot reach (a limit Wine does not have, so there this shows that the long form works
// in every step): a first install from an archive, then an update.
TEST_F(SyncJobs, InstallsAndUpdatesInFoldersLongerThan260Characters) {
  auto long_folder = [&](std::string_view name) {
    fs::path folder = root_.path();
    for (int i = 0; folder.native().size() < 300; ++i) folder /= std::string(60, static_cast<char>('a' + i));
    return folder / native_path(name);
  };
  const fs::path local = long_folder("Lokal \xE6\x9D\xB1");
  const fs::path install = long_folder("Spiele \xC3\x86r\xC3\xB8");
  ASSERT_GE(install.native().size(), 300u);
  const test::ScopedEnv data("LOCALAPPDATA", native_text(local));
  EXPECT_EQ(ok("set_config", "{\"installPath\":" + json_string(native_text(install)) +
                                 ",\"origin\":" + json_string(native_text(origin_dir())) + "}"),
            "null");

  test::ReleaseDraft draft;
  draft.version = 1;
  draft.files = {{"Data/a.mpq", test::random_content(200000, 8)}, {"Wow.exe", "MZ client v1"}};
  draft.bootstrap = test::DraftBootstrap{{{"Data/common.mpq", test::random_content(100000, 9)}}, "Data/common.mpq", 0};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first install" : "update");
    if (round == 1) {
      draft.version = 2;
      draft.files = {{"Data/a.mpq", test::random_content(150000, 10)}, {"Wow.exe", "MZ client v2"}};
    }
    publish(draft);
    const Event done = sync_to_end();
    ASSERT_EQ(done.name, "sync-done") << done.payload;
    std::map<std::string, std::string> want = {{"Data/common.mpq", draft.bootstrap->files[0].content},
                                               {"realmlist.wtf", draft.realmlist + "\n"}};
    for (const auto& file : draft.files) want[file.path] = file.content;
    for (const auto& [rel, content] : want) EXPECT_TRUE(test::read_file(install / native_path(rel)) == content) << rel;
    const auto state = load_state(local / "Orvane" / "state.json");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->current_version, draft.version);
    EXPECT_EQ(state->install_path, install);
    EXPECT_NE(ok("check").find(R"("up_to_date":true,"client_installed":true)"), std::string::npos) << ok("check");
    for (const auto& file : draft.files) {
      EXPECT_FALSE(file_meta(install / ".staging" / test::sha256_hex(file.content)).has_value()) << file.path;
    }
  }
}

}  // namespace
}  // namespace orvane
