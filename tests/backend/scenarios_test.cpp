// Linux only (left out of the Windows build): the stand-in game, power cuts and folder watches
// use posix_spawn, SIGKILL, /proc and inotify.
//
// Whole-launcher scenarios without a window: the page's commands against an nginx origin with
// releases signed by the real minisign, under faults, tampering, a running game and power loss.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "backend_fixture.hpp"
#include "cutting_origin.hpp"
#include "nginx_fixture.hpp"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::Event;
using test::ReleaseDraft;
using test::ReleaseFile;
using Tree = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Shared helpers

Tree release_tree_of(const ReleaseDraft& draft) {
  Tree tree;
  for (const ReleaseFile& file : draft.files) tree[file.path] = file.content;
  std::string realmlist = draft.realmlist;
  while (!realmlist.empty() && std::string_view(" \t\r\n").find(realmlist.back()) != std::string_view::npos)
    realmlist.pop_back();
  tree[draft.realm_path] = realmlist + "\n";
  return tree;
}

// Every entry below `root` with content and write time, leaving out the given prefixes.
Tree listing_without(const fs::path& root, std::initializer_list<std::string_view> skipped) {
  Tree out;
  for (auto& [rel, value] : test::folder_listing(root)) {
    bool skip = false;
    for (std::string_view prefix : skipped) skip = skip || rel.starts_with(prefix);
    if (!skip) out.emplace(rel, value);
  }
  return out;
}

// Regular files directly in `dir`, by name.
Tree staged_files(const fs::path& dir) {
  Tree out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) out.emplace(entry.path().filename().string(), test::read_file(entry.path()));
  }
  return out;
}

std::string report(std::uint64_t applied, std::uint64_t skipped, std::uint64_t deleted, std::uint64_t bytes,
                   std::uint64_t version, bool realmlist_changed) {
  return sync_report_json(SyncReport{applied, skipped, deleted, bytes, version, realmlist_changed});
}

// The number after `"key":` in a compact payload.
std::uint64_t payload_number(std::string_view payload, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":";
  const std::size_t at = payload.find(needle);
  if (at == std::string_view::npos) return 0;
  return std::stoull(std::string(payload.substr(at + needle.size())));
}

std::string payload_file(std::string_view payload) {
  constexpr std::string_view kKey = "{\"file\":\"";
  if (!payload.starts_with(kKey)) return {};
  payload.remove_prefix(kKey.size());
  return std::string(payload.substr(0, payload.find('"')));
}

// A copy of /bin/sleep running under the game's image name; stopped when released.
class RunningGame {
 public:
  explicit RunningGame(const fs::path& folder) {
    const fs::path image = folder / "Wow.exe";
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", image, fs::copy_options::overwrite_existing);
    fs::permissions(image, fs::perms::owner_all, fs::perm_options::replace);
    std::string arg0 = "Wow.exe";
    std::string arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    if (::posix_spawn(&pid_, image.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // The probe sees the new name only once exec has happened.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::error_code ec;
      if (fs::exists("/proc/" + std::to_string(pid_) + "/comm", ec) &&
          test::read_file("/proc/" + std::to_string(pid_) + "/comm") == "Wow.exe\n")
        break;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~RunningGame() { stop(); }
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class Scenarios : public test::BackendWorld {
 protected:
  void use_origin(const std::string& origin) {
    EXPECT_EQ(ok("set_config", "{\"installPath\":" + json_string(install_dir().string()) +
                                   ",\"origin\":" + json_string(origin) + "}"),
              "null");
  }

  // One sync, with the sink holding only its events; answers the final event.
  Event sync() {
    sink_.clear();
    return sync_to_end();
  }

  // Publishes `draft` and syncs to it, which must succeed.
  void install(const ReleaseDraft& draft) {
    publish(draft);
    const Event done = sync();
    ASSERT_EQ(done.name, "sync-done") << done.payload;
    ASSERT_EQ(test::client_tree(install_dir()), release_tree_of(draft));
  }

  // state.json loads and records exactly `draft`.
  void expect_state_of(const ReleaseDraft& draft) {
    const auto state = load_state(state_path());
    ASSERT_TRUE(state.has_value()) << patch_error_text(state.error());
    EXPECT_EQ(state->current_version, draft.version);
    EXPECT_EQ(state->install_path, install_dir());
    std::map<std::string, std::string> recorded, wanted;
    for (const auto& [path, file] : state->files) recorded[path] = file.sha256;
    for (const ReleaseFile& file : draft.files) wanted[file.path] = test::sha256_hex(file.content);
    EXPECT_EQ(recorded, wanted);
  }

  [[nodiscard]] fs::path staging_dir() const { return install_dir() / ".staging"; }

 private:
  // The data folder follows LOCALAPPDATA (set by BackendWorld); the XDG folder is pointed into the
  // test's own tree as well, so nothing can reach the real user's data.
  const test::ScopedEnv xdg_{"XDG_DATA_HOME", (root_ / "xdg").string()};
};

// ---------------------------------------------------------------------------------------------
// 1. A fresh machine: chunked bootstrap, then the sync pass fixes what the archive got wrong.

TEST_F(Scenarios, FreshMachineBootstrapsFromChunksThenSyncsToTheExactRelease) {
  ReleaseDraft draft;
  draft.version = 1;
  draft.files = {
      {"Wow.exe", test::random_content(40000, 1)},
      {"Data/common.mpq", test::random_content(300000, 2)},
      {"Data/enUS/locale-enUS.mpq", test::random_content(120000, 3)},
      {"Interface/FrameXML/Frame.lua", "-- frame\nlocal x = 1\n"},
      {"Data/patch.mpq", test::random_content(50000, 5)},
      {"Data/late.mpq", test::random_content(30000, 6)},
  };
  // The archive is a little behind the release: one stale file, one missing.
  test::DraftBootstrap bootstrap;
  bootstrap.files = {draft.files[0],
                     draft.files[1],
                     draft.files[2],
                     draft.files[3],
                     {"Data/patch.mpq", test::random_content(50000, 55)}};
  bootstrap.sentinel = "Wow.exe";
  bootstrap.chunk_size = 65536;
  draft.bootstrap = bootstrap;
  publish(draft);
  test::NginxFixture nginx(origin_dir());
  use_origin(nginx.url());

  const Event done = sync();
  EXPECT_EQ(done, (Event{"sync-done", report(2, 4, 0, 80000, 1, true)}));
  EXPECT_EQ(sink_.name_runs(), (std::vector<std::string>{"bootstrap-progress", "sync-progress", "sync-done"}));

  // Chunks: downloads running on from chunk to chunk, no verify phase, then one report per entry.
  const auto progress = sink_.named("bootstrap-progress");
  std::vector<std::string> phases;
  for (const Event& e : progress)
    if (phases.empty() || !e.payload.starts_with("{\"phase\":\"" + phases.back() + "\""))
      phases.push_back(e.payload.substr(10, e.payload.find('"', 10) - 10));
  EXPECT_EQ(phases, (std::vector<std::string>{"download", "unpack"}));
  const std::uint64_t archive_size = fs::file_size(origin_dir() / "bootstrap" / "client.tar.zst");
  ASSERT_GT(archive_size, 2 * bootstrap.chunk_size);
  std::uint64_t last_download = 0;
  std::size_t unpack_reports = 0;
  for (const Event& e : progress) {
    EXPECT_EQ(payload_number(e.payload, "total"), archive_size) << e.payload;
    if (e.payload.starts_with("{\"phase\":\"download\"")) {
      EXPECT_GE(payload_number(e.payload, "downloaded"), last_download);
      last_download = payload_number(e.payload, "downloaded");
    } else {
      ++unpack_reports;
    }
  }
  EXPECT_EQ(last_download, archive_size);
  EXPECT_GE(unpack_reports, bootstrap.files.size());

  std::set<std::string> fetched;
  for (const Event& e : sink_.named("sync-progress")) fetched.insert(payload_file(e.payload));
  EXPECT_EQ(fetched, (std::set<std::string>{"Data/late.mpq", "Data/patch.mpq"}));

  // Byte for byte the release, with no backup left over; the chunks and staged files are gone.
  EXPECT_EQ(test::client_tree(install_dir(), /*with_bak=*/true), release_tree_of(draft));
  EXPECT_EQ(staged_files(staging_dir()), Tree{});
  expect_state_of(draft);
  EXPECT_NE(ok("check").find(R"("update_available":false,"up_to_date":true,"client_installed":true)"),
            std::string::npos);

  // The sentinel is there now: the next release is a plain sync, without any bootstrap.
  draft.version = 2;
  draft.files[1].content = test::random_content(300000, 22);
  publish(draft);
  EXPECT_EQ(sync(), (Event{"sync-done", report(1, 5, 0, 300000, 2, false)}));
  EXPECT_EQ(sink_.name_runs(), (std::vector<std::string>{"sync-progress", "sync-done"}));
  EXPECT_EQ(test::client_tree(install_dir(), true), release_tree_of(draft));
}

// ---------------------------------------------------------------------------------------------
// 2. Updates: changed, added and removed files and a new realm list; then nothing to do; then a
// rollback that is refused.

TEST_F(Scenarios, UpdateThenNothingToDoThenRollbackRefused) {
  test::NginxFixture nginx(origin_dir());
  use_origin(nginx.url());

  ReleaseDraft v1;
  v1.version = 1;
  v1.files = {
      {"Wow.exe", test::random_content(20000, 10)},          {"Data/common.mpq", test::random_content(90000, 11)},
      {"Data/patch-1.mpq", test::random_content(40000, 12)}, {"Interface/old.lua", "print('old')\n"},
      {"Data/keep.mpq", test::random_content(10000, 13)},
  };
  install(v1);
  expect_state_of(v1);

  ReleaseDraft v2 = v1;
  v2.version = 2;
  v2.display_version = "2.0";
  v2.files = {
      v1.files[0],
      {"Data/common.mpq", test::random_content(90001, 21)},
      {"Data/patch-2.mpq", test::random_content(45000, 22)},
      v1.files[4],
  };
  v2.removed = {"Data/patch-1.mpq", "Interface/old.lua", "Data/never-there.mpq"};
  v2.realmlist = "set realmlist logon2.example.test\r\n";
  publish(v2);
  test::write_file(install_dir() / "Cache" / "WDB" / "enUS" / "creaturecache.wdb", "stale cache");

  EXPECT_EQ(sync(), (Event{"sync-done", report(2, 2, 2, 90001 + 45000, 2, true)}));
  std::set<std::string> fetched;
  for (const Event& e : sink_.named("sync-progress")) fetched.insert(payload_file(e.payload));
  EXPECT_EQ(fetched, (std::set<std::string>{"Data/common.mpq", "Data/patch-2.mpq"}));
  EXPECT_EQ(test::client_tree(install_dir(), true), release_tree_of(v2));
  EXPECT_FALSE(fs::exists(install_dir() / "Cache" / "WDB"));
  EXPECT_EQ(test::read_file(install_dir() / "realmlist.wtf"), "set realmlist logon2.example.test\n");
  expect_state_of(v2);

  // The same release again: nothing is looked at, nothing changes, and the page still hears done.
  const Tree before = listing_without(install_dir(), {".staging/"});
  const std::string state_before = test::read_file(state_path());
  EXPECT_EQ(sync(), (Event{"sync-done", report(0, 0, 0, 0, 2, false)}));
  EXPECT_EQ(sink_.events().size(), 1u);
  EXPECT_EQ(listing_without(install_dir(), {".staging/"}), before);
  EXPECT_EQ(test::read_file(state_path()), state_before);

  // v3 goes in; then the origin falls back to v2, which must not be applied.
  ReleaseDraft v3 = v2;
  v3.version = 3;
  v3.files[0].content = test::random_content(20000, 30);
  v3.removed.clear();
  publish(v3);
  EXPECT_EQ(sync(), (Event{"sync-done", report(1, 3, 0, 20000, 3, false)}));
  expect_state_of(v3);

  publish(v2);
  const Tree at_v3 = listing_without(install_dir(), {".staging/"});
  const std::string state_v3 = test::read_file(state_path());
  EXPECT_EQ(sync(), (Event{"sync-error", json_string("rollback blocked: manifest v2 < installed v3")}));
  EXPECT_EQ(sink_.events().size(), 1u);
  EXPECT_EQ(listing_without(install_dir(), {".staging/"}), at_v3);
  EXPECT_EQ(test::read_file(state_path()), state_v3);
  EXPECT_EQ(test::client_tree(install_dir(), true), release_tree_of(v3));
}

// ---------------------------------------------------------------------------------------------
// 3. Every payload's body is cut once; each retried sync resumes where the last one stopped.

TEST_F(Scenarios, CutBodiesResumeAcrossRetriedSyncs) {
  test::NginxFixture nginx(origin_dir());
  use_origin(nginx.url());
  ReleaseDraft v1;
  v1.version = 1;
  for (int i = 0; i < 8; ++i)
    v1.files.push_back({"Data/part-" + std::to_string(i) + ".mpq", test::random_content(1000 + 100 * i, 40 + i)});
  install(v1);

  constexpr std::uint32_t kSeed = 20240917;
  SCOPED_TRACE("cut offsets seeded with " + std::to_string(kSeed));
  std::mt19937 sizes(kSeed);
  ReleaseDraft v2 = v1;
  v2.version = 2;
  std::uint64_t update_bytes = 0;
  for (std::size_t i = 0; i < v2.files.size(); ++i) {
    const std::size_t size = 50000 + sizes() % 350000;
    v2.files[i].content = test::random_content(size, static_cast<std::uint32_t>(400 + i));
    update_bytes += size;
  }
  publish(v2);
  test::CuttingOrigin cutter(nginx.port(), "/files/", kSeed);
  use_origin(cutter.url());

  // Each pass fails at the first payload not yet cut, so one pass per file plus the last.
  std::size_t failures = 0;
  Event last;
  for (std::size_t attempt = 0; attempt <= v2.files.size() + 1; ++attempt) {
    last = sync();
    if (last.name == "sync-done") break;
    ++failures;
    EXPECT_TRUE(last.payload.starts_with("\"io error: ")) << last.payload;
    // A failed pass installs nothing.
    EXPECT_EQ(test::client_tree(install_dir()), release_tree_of(v1));
  }
  ASSERT_EQ(last.name, "sync-done") << last.payload;
  EXPECT_EQ(failures, v2.files.size());
  const auto cuts = cutter.cuts();
  EXPECT_EQ(cuts.size(), v2.files.size());
  std::uint64_t cut_bytes = 0;
  for (const auto& [path, cut] : cuts) cut_bytes += cut.offset;
  // The seed must make the bound below mean something: downloads that started over would send
  // every cut prefix twice and break it.
  ASSERT_GT(static_cast<double>(cut_bytes), 0.2 * static_cast<double>(update_bytes));

  EXPECT_EQ(test::client_tree(install_dir(), true), release_tree_of(v2));
  expect_state_of(v2);
  // Resumed, not restarted: what went over the wire stays close to the update's own size.
  const std::uint64_t sent = cutter.body_bytes_sent("/files/");
  EXPECT_GE(sent, update_bytes);
  EXPECT_LT(static_cast<double>(sent), 1.2 * static_cast<double>(update_bytes));
  EXPECT_LT(payload_number(last.payload, "bytes"), update_bytes);
  EXPECT_EQ(payload_number(last.payload, "applied"), v2.files.size());
}

// ---------------------------------------------------------------------------------------------
// 4. The game is running: everything is staged and nothing installed; afterwards nothing is
// fetched again.

TEST_F(Scenarios, RunningGameStagesEverythingAndInstallsNothingUntilItEnds) {
  test::NginxFixture nginx(origin_dir());
  use_origin(nginx.url());
  ReleaseDraft v1;
  v1.version = 1;
  v1.files = {{"Wow.exe", test::random_content(30000, 60)},
              {"Data/a.mpq", test::random_content(70000, 61)},
              {"Data/b.mpq", test::random_content(50000, 62)},
              {"Data/gone.mpq", test::random_content(5000, 63)}};
  install(v1);

  ReleaseDraft v2 = v1;
  v2.version = 2;
  v2.files = {{"Wow.exe", test::random_content(30000, 70)},
              {"Data/a.mpq", test::random_content(70500, 71)},
              v1.files[2],
              {"Data/new.mpq", test::random_content(12345, 72)}};
  v2.removed = {"Data/gone.mpq"};
  v2.realmlist = "set realmlist elsewhere.example.test";
  publish(v2);

  const Tree before = listing_without(install_dir(), {".staging/"});
  const std::string state_before = test::read_file(state_path());
  {
    RunningGame game(root_ / "game");
    ASSERT_TRUE(game.started());
    EXPECT_EQ(sync(), (Event{"sync-error", json_string("Wow.exe is running \u2014 close the game before "
                                                       "applying updates")}));
  }
  EXPECT_EQ(listing_without(install_dir(), {".staging/"}), before);
  EXPECT_EQ(test::read_file(state_path()), state_before);
  Tree wanted_staged;
  for (std::size_t i : {0u, 1u, 3u}) wanted_staged[test::sha256_hex(v2.files[i].content)] = v2.files[i].content;
  EXPECT_EQ(staged_files(staging_dir()), wanted_staged);

  EXPECT_EQ(sync(), (Event{"sync-done", report(3, 1, 1, 0, 2, true)}));
  EXPECT_EQ(test::client_tree(install_dir(), true), release_tree_of(v2));
  EXPECT_EQ(staged_files(staging_dir()), Tree{});
  expect_state_of(v2);
}

// ---------------------------------------------------------------------------------------------
// 5. Tampering: each refused with its own text, and nothing outside the staging folder changes.

TEST_F(Scenarios, TamperedReleasesAreRefusedAndTouchNothingOutsideStaging) {
  test::NginxFixture nginx(origin_dir());
  use_origin(nginx.url());
  ReleaseDraft v1;
  v1.version = 1;
  v1.files = {{"Wow.exe", test::random_content(20000, 80)}, {"Data/a.mpq", test::random_content(60000, 81)}};
  install(v1);
  test::MinisignKeyPair stranger;

  // Each case's release has contents of its own, so an altered payload cannot leak into the next.
  const auto release = [&](std::uint32_t seed) {
    ReleaseDraft v2 = v1;
    v2.version = 2;
    v2.files = {{"Wow.exe", test::random_content(20000, seed)},
                {"Data/a.mpq", test::random_content(60000, seed + 1)},
                {"Data/b.mpq", test::random_content(30000, seed + 2)}};
    return v2;
  };
  const fs::path outside = root_ / "outside.txt";
  struct Case {
    std::string name;
    std::function<std::string(ReleaseDraft&)> publish;  // publishes the case, answers the wanted text
  };
  const std::vector<Case> cases = {
      {"manifest changed after signing",
       [&](ReleaseDraft& d) {
         publish(d);
         std::string text = test::read_file(origin_dir() / "manifest.json");
         const std::size_t at = text.find("logon.example.test");
         text.replace(at, 5, "evil.");
         test::write_file(origin_dir() / "manifest.json", text);
         return std::string("manifest signature is invalid \u2014 refusing to proceed");
       }},
      {"signature from another key",
       [&](ReleaseDraft& d) {
         (void)test::write_signed_release(origin_dir(), d, stranger);
         return std::string("manifest signature is invalid \u2014 refusing to proceed");
       }},
      {"payload altered on the origin",
       [&](ReleaseDraft& d) {
         publish(d);
         const std::string sha = test::sha256_hex(d.files[2].content);
         const std::string altered = test::random_content(d.files[2].content.size(), 999);
         test::write_file(origin_dir() / "files" / sha, altered);
         return "hash mismatch for /files/" + sha + ": expected " + sha + ", got " + test::sha256_hex(altered);
       }},
      {"file path escaping the install folder",
       [&](ReleaseDraft& d) {
         d.files.push_back({"../outside.txt", "escaped"});
         publish(d);
         return std::string("unsafe path in manifest: ../outside.txt");
       }},
      {"removed path escaping the install folder",
       [&](ReleaseDraft& d) {
         d.removed = {"Data/../../outside.txt"};
         test::write_file(outside, "must stay");
         publish(d);
         return std::string("unsafe path in manifest: Data/../../outside.txt");
       }},
      {"absolute realm list path",
       [&](ReleaseDraft& d) {
         d.realm_path = outside.string();
         publish(d);
         return "unsafe path in manifest: " + outside.string();
       }},
      {"bootstrap sentinel escaping the install folder",
       [&](ReleaseDraft& d) {
         d.bootstrap = test::DraftBootstrap{{{"Wow.exe", d.files[0].content}}, "../Wow.exe", 0};
         publish(d);
         return std::string(
             "refusing manifest: bootstrap sentinel `../Wow.exe` is not a relative path "
             "inside the install folder");
       }},
  };
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseDraft v2 = release(seed += 10);
    const std::string wanted = c.publish(v2);
    const Tree before = listing_without(root_.path(), {"origin/", "install/.staging/"});
    EXPECT_EQ(sync(), (Event{"sync-error", json_string(wanted)}));
    EXPECT_EQ(sink_.named("sync-done").size(), 0u);
    EXPECT_EQ(listing_without(root_.path(), {"origin/", "install/.staging/"}), before);
    EXPECT_EQ(test::client_tree(install_dir(), true), release_tree_of(v1));
    expect_state_of(v1);
  }
  EXPECT_EQ(test::read_file(outside), "must stay");

  // What the refused passes left in the staging folder does not stand in the way of a good release.
  const ReleaseDraft good = release(7);
  publish(good);
  EXPECT_EQ(sync().name, "sync-done");
  EXPECT_EQ(test::client_tree(install_dir(), true), release_tree_of(good));
  expect_state_of(good);
}

// ---------------------------------------------------------------------------------------------
// 6. Power loss: a launcher process killed at random points of its install and commit.

constexpr const char* kChildEnv = "ORVANE_SCENARIO_CHILD";
constexpr const char* kChildInstallEnv = "ORVANE_SCENARIO_INSTALL";
constexpr const char* kChildOriginEnv = "ORVANE_SCENARIO_ORIGIN";
constexpr const char* kChildKeyEnv = "ORVANE_SCENARIO_KEY";
constexpr int kChildSignalFd = 9;

// The child's whole life: one run_sync through the dispatcher. It writes 'p' to the signal
// descriptor for every file whose download is complete, then 'D' (done) or 'E' (error).
class PowerLossChild : public ::testing::Test {
 public:
  void TestBody() override {
    const auto env = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
    AppState app(LauncherConfig{env(kChildInstallEnv), env(kChildOriginEnv)}, test::read_file(env(kChildKeyEnv)));
    test::RecordingSink sink;
    sink.on_emit = [](const Event& e) {
      if (e.name == "sync-progress" && payload_number(e.payload, "downloaded") == payload_number(e.payload, "total"))
        (void)!::write(kChildSignalFd, "p", 1);
    };
    const auto answer = invoke_handler(app, sink, "run_sync", "{}");
    const bool ended = answer && answer->has_value() && sink.wait_for_final(std::chrono::seconds(30));
    const bool done = ended && !sink.named("sync-done").empty();
    (void)!::write(kChildSignalFd, done ? "D" : "E", 1);
    // The detached sync thread may still be letting go of its job: leave without teardown.
    ::_exit(0);
  }
};

[[maybe_unused]] const bool kPowerLossChildRegistered = [] {
  if (std::getenv(kChildEnv) == nullptr) return false;
  ::testing::RegisterTest("ScenarioChild", "PowerLossSync", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> PowerLossChild* { return new PowerLossChild; });
  return true;
}();

// A launcher in a child process (this test program, re-run in child mode).
class ChildSync {
 public:
  ChildSync(const fs::path& install, const std::string& origin, const fs::path& key_file) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildEnv) + "=1");
    env_text.push_back(std::string(kChildInstallEnv) + "=" + install.string());
    env_text.push_back(std::string(kChildOriginEnv) + "=" + origin);
    env_text.push_back(std::string(kChildKeyEnv) + "=" + key_file.string());
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ScenarioChild.PowerLossSync";
    char* argv[] = {self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildSignalFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~ChildSync() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) ::close(read_fd_);
  }
  ChildSync(const ChildSync&) = delete;
  ChildSync& operator=(const ChildSync&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // The next signal byte; 0 when the child has gone or nothing came within `limit`.
  char next_signal(std::chrono::milliseconds limit = 30s) {
    pollfd p{read_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return 0;
    char c = 0;
    return ::read(read_fd_, &c, 1) == 1 ? c : 0;
  }

  // Waits up to `limit` for the child's final signal, skipping progress; 0 when it did not come.
  char final_signal_within(std::chrono::duration<double> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      const char c = next_signal(left);
      if (c != 'p') return c;
    }
  }

  // SIGKILL; true when it was still running, i.e. the kill really cut it short.
  bool kill_and_reap() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    return reap();
  }
  // Waits for the end; true when it died from the signal.
  bool reap() {
    if (pid_ <= 0) return false;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status);
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

// Tells when the install has begun: the first ".new" copy created in a folder.
class NewFileWatch {
 public:
  explicit NewFileWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~NewFileWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  NewFileWatch(const NewFileWatch&) = delete;
  NewFileWatch& operator=(const NewFileWatch&) = delete;

  // Waits up to 60 s, long enough for a child that starts and downloads on a loaded machine; false
  // when no ".new" file appeared.
  bool wait() {
    alignas(inotify_event) char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        if (event->len > 0 && std::string_view(event->name).ends_with(".new")) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_;
};

class PowerLoss : public Scenarios {
 protected:
  // Release `version`: every payload new, one file added and the previous one removed, and a
  // realm list that changes every other release.
  static ReleaseDraft release(std::uint64_t version) {
    ReleaseDraft draft;
    draft.version = version;
    const auto seed = static_cast<std::uint32_t>(version * 1000);
    for (std::uint32_t i = 0; i < 12; ++i) {
      draft.files.push_back({"Data/part-" + std::to_string(i) + ".mpq",
                             test::random_content(4000 + (seed + i * 7919) % 36000, seed + i)});
    }
    draft.files.push_back({"Extra/v" + std::to_string(version) + ".txt", "release " + std::to_string(version)});
    draft.removed = {"Extra/v" + std::to_string(version - 1) + ".txt"};
    draft.realmlist = "set realmlist logon" + std::to_string(version % 2) + ".example.test";
    return draft;
  }
};

TEST_F(PowerLoss, KilledDuringInstallOrCommitTheNextSyncConverges) {
  test::NginxFixture nginx(origin_dir());
  use_origin(nginx.url());
  install(release(1));

  // How long install and commit take, from the first ".new" copy to the end of the child.
  publish(release(2));
  std::chrono::duration<double> tail{}, whole{};
  {
    NewFileWatch install_begins(install_dir() / "Data");
    ChildSync child(install_dir(), nginx.url(), key_.public_key_file());
    ASSERT_TRUE(child.started());
    const auto spawned = std::chrono::steady_clock::now();
    ASSERT_TRUE(install_begins.wait());
    const auto from = std::chrono::steady_clock::now();
    char c = 'p';
    while (c == 'p') c = child.next_signal();
    ASSERT_EQ(c, 'D');
    tail = std::chrono::steady_clock::now() - from;
    whole = std::chrono::steady_clock::now() - spawned;
    EXPECT_FALSE(child.reap());
  }
  ASSERT_EQ(test::client_tree(install_dir()), release_tree_of(release(2)));

  constexpr std::uint32_t kSeed = 4242;
  SCOPED_TRACE("kill times seeded with " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  std::uniform_real_distribution<double> fraction(0.0, 1.2);
  int killed = 0;
  int mid_install = 0;  // kills that left the install folder neither the old release nor the new
  for (std::uint64_t version = 3; version < 23; ++version) {
    SCOPED_TRACE("release " + std::to_string(version));
    const ReleaseDraft draft = release(version);
    publish(draft);
    {
      NewFileWatch install_begins(install_dir() / "Data");
      ChildSync child(install_dir(), nginx.url(), key_.public_key_file());
      ASSERT_TRUE(child.started());
      // Every fourth kill may land anywhere, downloads included; the rest once the install began.
      const bool anywhere = version % 4 == 0;
      if (!anywhere) {
        ASSERT_TRUE(install_begins.wait());
      }
      const auto waited_from = std::chrono::steady_clock::now();
      const double span = anywhere ? whole.count() : tail.count();
      const char early = child.final_signal_within(std::chrono::duration<double>(fraction(rng) * span));
      // A child that finished first shows the estimate was long: take its own time instead.
      if (early == 'D' && !anywhere) tail = std::chrono::steady_clock::now() - waited_from;
      killed += child.kill_and_reap();
    }
    // The state file always loads, whatever the kill interrupted.
    const auto interrupted = load_state(state_path());
    ASSERT_TRUE(interrupted.has_value()) << patch_error_text(interrupted.error());
    const Tree left = test::client_tree(install_dir());
    mid_install += left != release_tree_of(release(version - 1)) && left != release_tree_of(draft);

    const Event done = sync();
    ASSERT_EQ(done.name, "sync-done") << done.payload;
    EXPECT_EQ(payload_number(done.payload, "version"), version);
    ASSERT_EQ(test::client_tree(install_dir()), release_tree_of(draft));
    expect_state_of(draft);
  }
  // Enough kills must have cut a child short, some of them inside the install, or the loop
  // proved nothing.
  EXPECT_GE(killed, 5);
  EXPECT_GE(mid_install, 1);
  std::cout << "[          ] " << killed << " of 20 launchers killed mid-sync, " << mid_install
            << " inside the install (install and commit took " << tail.count() * 1000 << " ms, a whole sync "
            << whole.count() * 1000 << " ms)\n";
}

}  // namespace
}  // namespace orvane
