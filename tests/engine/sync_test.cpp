/*
 * Tests of patch_sync from start to end against a temporary origin folder, and once through an
 * nginx fixture: first install, upgrade, equal versions with and without force, the gates, the
 * game probe, recovery after a failed pass, refused manifests, hash mismatch, resumed downloads
 * and read-only files. The SyncPass fixture keeps one temporary root with the origin, the install
 * folder and the state file. Each pass loads the state from disk and calls patch_sync, so every
 * pass sees only what the pass before it saved. FaultySource wraps the local origin to record
 * every open and to refuse or cut chosen urls. test::publish_release writes a ReleaseSpec to the
 * origin and returns the manifest the pass consumes.
 */
#include "orvane/engine/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "cut_reader.hpp"
#include "install.hpp"
#include "nginx_fixture.hpp"
#include "orvane/engine/state.hpp"
#include "release_fixture.hpp"
#include "state_records.hpp"
#include "stub_probe.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ReleaseSpec;
using test::TempDir;
using test::write_file;

// Unit for file sizes. The progress expectations below show one report at each whole MiB of a
// download and one at its end, so only files past 1 MiB give several reports.
constexpr std::uint64_t kMiB = 1024 * 1024;

using test::CutReader;
using test::StubProbe;

// The real local origin, with a record of what was asked and faults for chosen urls.
class FaultySource final : public ContentSource {
 public:
  // Holds the wrapped source by reference, not by ownership, so the wrapped source must outlive
  // this one.
  explicit FaultySource(ContentSource& inner) : inner_(inner) {}
  // Each open is recorded with its path and offset before any fault applies, so refused opens
  // appear in requests too. A refusal returns an IoError of kind Other; a cut url gets its reader
  // wrapped in CutReader with cut_after. Both faults apply only when rel equals the url that was
  // set.
  IoResult<std::unique_ptr<ByteReader>> open_range(std::string_view rel, std::uint64_t offset) override {
    requests.emplace_back(std::string(rel), offset);
    if (rel == refuse_url) return std::unexpected(IoError::with_message(IoKind::Other, "http 503"));
    auto reader = inner_.open_range(rel, offset);
    // Only a reader that opened is wrapped; a failed open from the inner source passes through as
    // it is.
    if (reader && rel == cut_url) return std::make_unique<CutReader>(std::move(*reader), cut_after);
    return reader;
  }
  // Size queries go straight through and are not recorded, so requests counts only opens.
  IoResult<std::optional<std::uint64_t>> len(std::string_view rel) override { return inner_.len(rel); }

  // Read by the tests to prove which urls were fetched and from which offset, or that nothing was
  // fetched at all.
  std::vector<std::pair<std::string, std::uint64_t>> requests;
  std::string refuse_url;
  std::string cut_url;
  // Handed to CutReader for cut_url, for example kMiB + 100 in the recovery table.
  std::uint64_t cut_after = 0;

 private:
  ContentSource& inner_;
};

// Release 1 and its successor: one file kept, two changed, two new, one removed, a new realm.
ReleaseSpec make_release_one() {
  // Four files. Data/common.MPQ is 2 MiB + 1234 bytes, so its download gives three progress
  // reports.
  ReleaseSpec spec;
  spec.version = 1;
  spec.files = {
      {"Wow.exe", test::random_content(300 * 1024, 1)},
      {"Data/common.MPQ", test::random_content(2 * kMiB + 1234, 2)},
      {"Data/enUS/locale-enUS.MPQ", test::random_content(200 * 1024, 3)},
      {"Interface/old.lua", "-- old addon\n"},
  };
  spec.realm = Realm{"set realmlist logon.one.test", "realmlist.wtf"};
  return spec;
}

// Data/common.MPQ has the same size and seed as in release one, so it needs no fetch and counts as
// kept. The locale file grows past 2 MiB; patch-2 and the addon, whose path is written with
// backslashes, are new.
ReleaseSpec make_release_two() {
  ReleaseSpec spec;
  spec.version = 2;
  spec.files = {
      {"Wow.exe", test::random_content(310 * 1024, 11)},
      {"Data/common.MPQ", test::random_content(2 * kMiB + 1234, 2)},
      {"Data/enUS/locale-enUS.MPQ", test::random_content(2 * kMiB + 500'000, 13)},
      {"Data/patch-2.MPQ", test::random_content(kMiB + 77, 14)},
      {"Interface\\AddOns\\New\\new.lua", "-- new addon\n"},
  };
  // The second removal names a file that release one never had; the upgrade test still expects
  // exactly one deletion.
  spec.removed = {"Interface/old.lua", "Interface/never-there.lua"};
  // Written with a trailing space and CRLF; the upgrade test expects the file to read "set
  // realmlist logon.two.test\n".
  spec.realm = Realm{"set realmlist logon.two.test \r\n", "realmlist.wtf"};
  return spec;
}

// Static, so each release's random content is built once and shared by every test. Callers take
// copies before changing them.
const ReleaseSpec& release_one() {
  static const ReleaseSpec spec = make_release_one();
  return spec;
}

const ReleaseSpec& release_two() {
  static const ReleaseSpec spec = make_release_two();
  return spec;
}

// Looks the path up exactly as spelled. A missing path fails the test and gives 0, so a sum of
// sizes can still be computed.
std::uint64_t size_of(const ReleaseSpec& spec, std::string_view path) {
  for (const auto& f : spec.files) {
    if (f.path == path) return f.content.size();
  }
  ADD_FAILURE() << "no file " << path;
  return 0;
}

// Lists only the direct entries of folder. A folder that is missing or unreadable gives an empty
// set, because the error_code overload does not throw.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// Relative paths from the client_tree listing that is used with true for the exact-tree checks,
// kept when they end with ext, such as ".bak" or ".new".
std::set<std::string> leftover_siblings(const fs::path& install, std::string_view ext) {
  std::set<std::string> out;
  for (const auto& [rel, content] : test::client_tree(install, true)) {
    if (rel.ends_with(ext)) out.insert(rel);
  }
  return out;
}

class SyncPass : public ::testing::Test {
 protected:
  // Staging lives inside the install folder. "0.2.9" is the launcher version that the launcher
  // gate compares against min_launcher_version.
  SyncOptions options(bool force = false) const {
    return SyncOptions{install, install / ".staging", state_path, "0.2.9", force};
  }

  // As the back end does: the state is loaded afresh for every pass.
  Result<SyncReport> run(const Manifest& manifest, ContentSource& source, GameProbe& probe, bool force = false,
                         const SyncProgressFn& progress = {}) {
    // Loaded afresh for each pass, as the comment above says, so a pass whose save failed leaves
    // the next pass with the older state.
    auto state = load_state(state_path);
    EXPECT_TRUE(state.has_value());
    return patch_sync(source, manifest, probe, *state, options(force), progress);
  }

  // Uses the plain local origin and a default StubProbe. A failure is reported and an empty
  // SyncReport comes back, so the test can go on.
  SyncReport run_ok(const Manifest& manifest, bool force = false) {
    StubProbe probe;
    auto report = run(manifest, local, probe, force);
    EXPECT_TRUE(report.has_value()) << patch_error_text(report.error());
    return report.value_or(SyncReport{});
  }

  // Reads back the state file that the last pass wrote.
  LocalState saved_state() {
    auto state = load_state(state_path);
    EXPECT_TRUE(state.has_value());
    return state.value_or(LocalState{});
  }

  TempDir root;
  fs::path origin = root / "origin";
  fs::path install = root / "install";
  fs::path state_path = root / "data" / "state.json";
  // The fixture-wide origin reader; tests that need faults or a request log wrap it in a
  // FaultySource per pass.
  LocalDirSource local{origin};
};

TEST_F(SyncPass, FirstInstallFetchesEverythingAndRecordsIt) {
  const ReleaseSpec spec = release_one();
  const Manifest manifest = test::publish_release(origin, spec);
  StubProbe probe;
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> progress;
  auto report =
      run(manifest, local, probe, false, [&](const sync_op::Download& op, std::uint64_t done, std::uint64_t total) {
        progress.emplace_back(op.path, done, total);
      });
  ASSERT_TRUE(report.has_value()) << patch_error_text(report.error());

  std::uint64_t total = 0;
  for (const auto& f : spec.files) total += f.content.size();
  // Four files applied, none kept, none deleted, bytes equal to the sum of all four sizes, version
  // 1. The last field is true in every case here where a file was applied and false where none
  // was.
  EXPECT_EQ(*report, (SyncReport{4, 0, 0, total, 1, true}));
  // The probe is asked exactly once per pass that gets far enough to install.
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(test::client_tree(install, true), test::release_tree(spec));
  EXPECT_TRUE(names_in(install / ".staging").empty());

  // Progress comes per download, in plan order, and ends at the file's size.
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> want_progress = {
      {"Wow.exe", 300 * 1024, 300 * 1024},
      {"Data/common.MPQ", kMiB, 2 * kMiB + 1234},
      {"Data/common.MPQ", 2 * kMiB, 2 * kMiB + 1234},
      {"Data/common.MPQ", 2 * kMiB + 1234, 2 * kMiB + 1234},
      {"Data/enUS/locale-enUS.MPQ", 200 * 1024, 200 * 1024},
      {"Interface/old.lua", 13, 13},
  };
  // Worked trace: common.MPQ at 2 MiB + 1234 bytes reports at 1 MiB, at 2 MiB and at its full
  // size. Every other file is under 1 MiB and reports once at its size; old.lua is 13 bytes.
  EXPECT_EQ(progress, want_progress);

  const LocalState state = saved_state();
  EXPECT_EQ(state.current_version, 1u);
  EXPECT_EQ(state.install_path, install);
  ASSERT_EQ(state.files.size(), 4u);
  // Each manifest entry's record in the state must equal what capture_file_state reads from the
  // installed file with the manifest digest.
  for (const FileEntry& entry : manifest.files) {
    InstallFolder folder(install);
    EXPECT_EQ(test::record_of(state.files, entry.path), *capture_file_state(folder, entry.path, entry.sha256))
        << entry.path;
  }
}

TEST_F(SyncPass, UpgradeReplacesChangedFilesRemovesOldOnesAndFetchesOnlyWhatChanged) {
  const ReleaseSpec one = release_one();
  const ReleaseSpec two = release_two();
  run_ok(test::publish_release(origin, one));
  const Manifest manifest = test::publish_release(origin, two);

  FaultySource source(local);
  StubProbe probe;
  auto report = run(manifest, source, probe);
  ASSERT_TRUE(report.has_value()) << patch_error_text(report.error());
  // Bytes fetched are the full sizes of the two changed and two new files; common.MPQ adds
  // nothing.
  const std::uint64_t changed = size_of(two, "Wow.exe") + size_of(two, "Data/enUS/locale-enUS.MPQ") +
                                size_of(two, "Data/patch-2.MPQ") + size_of(two, "Interface\\AddOns\\New\\new.lua");
  // Four applied, one kept (common.MPQ), one deleted (old.lua; the path that was never there does
  // not count), version 2.
  EXPECT_EQ(*report, (SyncReport{4, 1, 1, changed, 2, true}));
  // Exactly four opens, each from offset 0 because nothing was staged. files[1] is common.MPQ,
  // which is never opened.
  EXPECT_EQ(source.requests.size(), 4u);
  for (const auto& [url, offset] : source.requests) {
    EXPECT_NE(url, manifest.files[1].url) << "the unchanged file was fetched";
    EXPECT_EQ(offset, 0u);
  }

  // The exact release and nothing else: no .bak, no .new, no staged file.
  EXPECT_EQ(test::client_tree(install, true), test::release_tree(two));
  EXPECT_EQ(read_file(install / "realmlist.wtf"), "set realmlist logon.two.test\n");
  EXPECT_TRUE(names_in(install / ".staging").empty());

  const LocalState state = saved_state();
  EXPECT_EQ(state.current_version, 2u);
  EXPECT_FALSE(state.files.contains("Interface/old.lua"));
  EXPECT_TRUE(state.files.contains("Interface\\AddOns\\New\\new.lua"));
  // No pending operations are left in the state once the pass has committed.
  EXPECT_FALSE(state.pending_ops.has_value());
}

TEST_F(SyncPass, EqualVersionsEndAtOnceUnlessForced) {
  const ReleaseSpec spec = release_one();
  const Manifest manifest = test::publish_release(origin, spec);
  run_ok(manifest);
  // Damage the install: one file changed in place, one gone, the realm list edited.
  write_file(install / "Wow.exe", "tampered");
  fs::remove(install / "Data/enUS/locale-enUS.MPQ");
  write_file(install / "realmlist.wtf", "set realmlist elsewhere.test\n");

  FaultySource source(local);
  StubProbe probe;
  auto unforced = run(manifest, source, probe);
  ASSERT_TRUE(unforced.has_value());
  // Same version and no force: the pass ends before the probe and before any open, and leaves the
  // damage where it is.
  EXPECT_EQ(*unforced, (SyncReport{0, 0, 0, 0, 1, false}));
  EXPECT_EQ(probe.calls, 0);
  EXPECT_TRUE(source.requests.empty());
  EXPECT_EQ(read_file(install / "Wow.exe"), "tampered");

  auto repaired = run(manifest, source, probe, /*force=*/true);
  ASSERT_TRUE(repaired.has_value()) << patch_error_text(repaired.error());
  const std::uint64_t bytes = size_of(spec, "Wow.exe") + size_of(spec, "Data/enUS/locale-enUS.MPQ");
  // Forced: Wow.exe and the locale file are fetched again, while common.MPQ and old.lua are kept.
  // Bytes are the two fetched sizes.
  EXPECT_EQ(*repaired, (SyncReport{2, 2, 0, bytes, 1, true}));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(test::client_tree(install, true), test::release_tree(spec));
}

TEST_F(SyncPass, GatesComeFirst) {
  const Manifest one = test::publish_release(origin, release_one());
  // The install is at version 2, so the v1 manifest published earlier is a rollback.
  run_ok(test::publish_release(origin, release_two()));
  Manifest too_new = test::publish_release(origin, release_two());
  // Higher than the fixture's "0.2.9", so the launcher gate fails even though the versions are
  // equal. That gate therefore runs before the equal-version early end.
  too_new.min_launcher_version = "0.3.0";

  struct Case {
    const char* doc;
    const Manifest* manifest;
    bool force;
    std::string want_text;
  };
  const Case cases[] = {
      {"older manifest", &one, false, "rollback blocked: manifest v1 < installed v2"},
      {"older manifest, forced", &one, true, "rollback blocked: manifest v1 < installed v2"},
      {"launcher too old, equal versions", &too_new, false,
       "launcher too old: manifest needs >= 0.3.0, this build is 0.2.9"},
  };
  // Each refusal must come before the probe and any open. The listing of the whole root, state and
  // origin included, must not change.
  for (const Case& c : cases) {
    const auto before = test::folder_listing(root.path());
    FaultySource source(local);
    StubProbe probe;
    auto report = run(*c.manifest, source, probe, c.force);
    ASSERT_FALSE(report.has_value()) << c.doc;
    EXPECT_EQ(patch_error_text(report.error()), c.want_text) << c.doc;
    EXPECT_EQ(probe.calls, 0) << c.doc;
    EXPECT_TRUE(source.requests.empty()) << c.doc;
    EXPECT_EQ(test::folder_listing(root.path()), before) << c.doc;
  }
}

TEST_F(SyncPass, NewReleaseWithNothingToFetchStillProbesAndCommits) {
  ReleaseSpec spec = release_one();
  run_ok(test::publish_release(origin, spec));
  // Same files under a higher version, so the plan has nothing to fetch.
  spec.version = 5;
  const Manifest manifest = test::publish_release(origin, spec);
  const std::string state_before = read_file(state_path);

  FaultySource source(local);
  StubProbe running;
  running.running = true;
  auto refused = run(manifest, source, running);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(patch_error_text(refused.error()), "Wow.exe is running \u2014 close the game before applying updates");
  // The running game refuses the pass after one probe call, and the state file stays byte for byte
  // as it was.
  EXPECT_EQ(running.calls, 1);
  EXPECT_EQ(read_file(state_path), state_before);

  StubProbe closed;
  auto report = run(manifest, source, closed);
  ASSERT_TRUE(report.has_value());
  // Nothing applied, all four files kept, no bytes fetched, yet version 5 is committed.
  EXPECT_EQ(*report, (SyncReport{0, 4, 0, 0, 5, false}));
  EXPECT_TRUE(source.requests.empty());
  EXPECT_EQ(saved_state().current_version, 5u);
}

TEST_F(SyncPass, RemovalThatVanishedAfterPlanningStillCounts) {
  run_ok(test::publish_release(origin, release_one()));
  const Manifest manifest = test::publish_release(origin, release_two());
  StubProbe probe;
  // The probe runs after planning and before the removals.
  probe.on_call = [&] { fs::remove(install / "Interface/old.lua"); };
  auto report = run(manifest, local, probe);
  ASSERT_TRUE(report.has_value()) << patch_error_text(report.error());
  EXPECT_EQ(report->deleted, 1u);
  EXPECT_EQ(test::client_tree(install, true), test::release_tree(release_two()));
}

// Each row fails the upgrade at one step; the next pass, with the fault gone, must converge.
TEST_F(SyncPass, EveryFailedPassIsRecoveredByTheNext) {
  const ReleaseSpec one = release_one();
  const ReleaseSpec two = release_two();
  const std::uint64_t wow = size_of(two, "Wow.exe");
  const std::uint64_t locale = size_of(two, "Data/enUS/locale-enUS.MPQ");
  const std::uint64_t patch = size_of(two, "Data/patch-2.MPQ");
  const std::uint64_t addon = size_of(two, "Interface\\AddOns\\New\\new.lua");
  const std::uint64_t all = wow + locale + patch + addon;
  // The three .bak files a pass leaves once it has replaced both changed files and moved old.lua
  // away.
  const std::set<std::string> every_bak = {"Wow.exe.bak", "Data/enUS/locale-enUS.MPQ.bak", "Interface/old.lua.bak"};
  // A folder where the pass must create a file makes that step fail; removing it is the fix.
  const auto blocker = [this](std::string rel) {
    return std::pair{std::function<void()>([this, rel] { write_file(root / rel / "blocker", ""); }),
                     std::function<void()>([this, rel] { fs::remove_all(root / rel); })};
  };

  struct Case {
    const char* doc;
    std::function<void(FaultySource&, StubProbe&, const Manifest&)> inject;
    std::pair<std::function<void()>, std::function<void()>> obstacle;
    bool install_untouched;      // the failed pass changed nothing in the install folder
    std::uint64_t staged_after;  // verified staged files the failed pass left
    std::uint64_t second_bytes;  // what the next pass still fetches
    // Files the next pass applies.
    std::uint64_t second_applied;
    std::set<std::string> old_baks;  // .bak files of the failed pass for files the next pass skips
    std::uint64_t staged_left;       // staged files of the failed pass the next pass did not need
  };
  // No source or probe fault; a case with this depends on its obstacle alone.
  const auto none = [](FaultySource&, StubProbe&, const Manifest&) {};
  const std::pair<std::function<void()>, std::function<void()>> no_obstacle{[] {}, [] {}};
  // Worked row: after a cut in files[2], the locale file, Wow.exe is already staged, so the next
  // pass fetches all minus Wow.exe minus the kMiB + 100 bytes kept in the .part file.
  const Case cases[] = {
      {"download 1 refused",
       [](FaultySource& s, StubProbe&, const Manifest& m) { s.refuse_url = m.files[0].url; },
       no_obstacle,
       true,
       0,
       all,
       4,
       {},
       0},
      {"download 2 cut after 1 MiB + 100 bytes",
       [](FaultySource& s, StubProbe&, const Manifest& m) {
         s.cut_url = m.files[2].url;
         s.cut_after = kMiB + 100;
       },
       no_obstacle,
       true,
       1,
       all - wow - (kMiB + 100),
       4,
       {},
       0},
      {"download 4 refused",
       [](FaultySource& s, StubProbe&, const Manifest& m) { s.refuse_url = m.files[4].url; },
       no_obstacle,
       true,
       3,
       addon,
       4,
       {},
       0},
      {"game running",
       [](FaultySource&, StubProbe& p, const Manifest&) { p.running = true; },
       no_obstacle,
       true,
       4,
       0,
       4,
       {},
       0},
      {"install 2 fails", none, blocker("install/Data/enUS/locale-enUS.MPQ.new"), false, 4, 0, 3, {"Wow.exe.bak"}, 1},
      {"removal fails",
       none,
       blocker("install/Interface/old.lua.bak"),
       false,
       4,
       0,
       0,
       {"Wow.exe.bak", "Data/enUS/locale-enUS.MPQ.bak"},
       4},
      {"realm list fails", none, blocker("install/realmlist.wtf.new"), false, 4, 0, 0, every_bak, 4},
      {"state save fails", none, blocker("data/state.json.tmp"), false, 4, 0, 0, every_bak, 4},
  };

  // Every case starts from a fresh release-one install and a fresh data folder, so no case sees
  // what another left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    fs::remove_all(install);
    fs::remove_all(state_path.parent_path());
    run_ok(test::publish_release(origin, one));
    const Manifest manifest = test::publish_release(origin, two);
    const auto install_before = test::client_tree(install, true);
    const std::string state_before = read_file(state_path);

    FaultySource faulty(local);
    StubProbe probe;
    c.inject(faulty, probe, manifest);
    // The obstacle is placed just before the failing pass and cleared right after it, so the next
    // pass runs without the fault.
    c.obstacle.first();
    auto failed = run(manifest, faulty, probe);
    ASSERT_FALSE(failed.has_value());
    c.obstacle.second();

    // What the failed pass leaves: the state file as it was, verified staged files, and the
    // install folder untouched when the failure came before the installs.
    EXPECT_EQ(read_file(state_path), state_before);
    std::uint64_t staged = 0;
    // .part files are partial downloads; every other name counts as a verified staged file.
    for (const auto& name : names_in(install / ".staging")) staged += !name.ends_with(".part");
    EXPECT_EQ(staged, c.staged_after);
    if (c.install_untouched) {
      EXPECT_EQ(test::client_tree(install, true), install_before);
    }

    FaultySource clean(local);
    StubProbe closed;
    auto second = run(manifest, clean, closed);
    ASSERT_TRUE(second.has_value()) << patch_error_text(second.error());
    EXPECT_EQ(second->bytes, c.second_bytes);
    EXPECT_EQ(second->applied, c.second_applied);
    EXPECT_EQ(second->version, 2u);
    EXPECT_EQ(saved_state().current_version, 2u);

    // The release byte for byte, with no .new or .part left and no .bak of the second pass.
    EXPECT_EQ(test::client_tree(install), test::release_tree(two));
    EXPECT_TRUE(leftover_siblings(install, ".new").empty());
    // Only .bak files from the failed pass for files the next pass finds already in place remain.
    // For example, when install 2 fails, Wow.exe is already new, so Wow.exe.bak stays.
    EXPECT_EQ(leftover_siblings(install, ".bak"), c.old_baks);
    const auto staging = names_in(install / ".staging");
    // Staged files the next pass did not need stay behind, but no .part file does.
    EXPECT_EQ(staging.size(), c.staged_left);
    for (const auto& name : staging) EXPECT_FALSE(name.ends_with(".part")) << name;
  }
}

TEST_F(SyncPass, HostileManifestIsRefusedBeforeAnythingIsTouched) {
  run_ok(test::publish_release(origin, release_one()));
  // Leftovers placed in staging before the pass; the unchanged listing shows that a refusal comes
  // before any staging clean-up.
  write_file(install / ".staging/leftover", "staged before");
  write_file(install / ".staging/abc.part", "partial");
  const Manifest good = test::publish_release(origin, release_two());

  enum Field { FilePath, Digest, Removed, RealmPath };
  struct Case {
    Field field;
    std::string value;
  };
  const Case cases[] = {
      {FilePath, "/etc/passwd"},
      {FilePath, "C:\\x"},
      {FilePath, "C:x"},
      {FilePath, "c:/Windows/x"},
      {FilePath, "..\\..\\x"},
      {FilePath, "a/../../x"},
      {FilePath, ""},
      {FilePath, "\\x"},
      {FilePath, "\\\\server\\share\\x"},
      {FilePath, ".."},
      {FilePath, "."},
      {FilePath, "./"},
      {Digest, "../x"},
      {Digest, "a/b"},
      {Digest, "a\\b"},
      {Digest, ""},
      {Digest, ".."},
      {Digest, "C:x"},
      {Removed, "../outside"},
      {Removed, "/tmp/outside"},
      {Removed, "Data/../../x"},
      {RealmPath, "../realmlist.wtf"},
      {RealmPath, "/etc/realmlist.wtf"},
      {RealmPath, ""},
      // A last step that names no entry inside its folder.
      {FilePath, "Data/."},
      {FilePath, "Data/"},
      {FilePath, "Data\\"},
      {Removed, "Interface/."},
      {Removed, "Interface/"},
      {RealmPath, "WTF/."},
      {RealmPath, "realmlist.wtf/"},
      // A colon in any step, and names the client's platform cannot hold.
      {FilePath, "Data/C:/planted.txt"},
      {FilePath, "\\\\?\\C:\\x"},
      {FilePath, "Data/a.MPQ:stream"},
      {FilePath, "Wow.exe "},
      {FilePath, "Data."},
      {FilePath, "Data/AUX"},
      {FilePath, "nul.txt"},
      {FilePath, "COM1"},
      {Removed, "Data./x"},
      {RealmPath, "realmlist.wtf."},
      {Digest, "abc:def"},
      // Paths inside the staging folder, however spelled.
      {FilePath, ".staging/x"},
      {FilePath, ".STAGING\\x"},
      {FilePath, "./.staging//x"},
      {Removed, ".staging"},
      {RealmPath, ".staging/realmlist.wtf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Manifest manifest = good;
    // Every field but the digest gives this message; a digest gets its own message because it
    // names the staging file.
    std::string want = "unsafe path in manifest: " + c.value;
    switch (c.field) {
      // The bad entry comes last, after entries that would be fetched first.
      case FilePath: manifest.files.back().path = c.value; break;
      case Digest:
        manifest.files.back().sha256 = c.value;
        want = "unsafe staging name in manifest: " + c.value;
        break;
      case Removed: manifest.removed.push_back(c.value); break;
      case RealmPath: manifest.realm.path = c.value; break;
    }
    const auto install_before = test::folder_listing(install);
    const auto data_before = test::folder_listing(state_path.parent_path());
    FaultySource source(local);
    StubProbe probe;
    auto report = run(manifest, source, probe);
    ASSERT_FALSE(report.has_value());
    EXPECT_TRUE(report.error().is<patch_error::Other>());
    EXPECT_EQ(patch_error_text(report.error()), want);
    EXPECT_TRUE(source.requests.empty());
    EXPECT_EQ(probe.calls, 0);
    // Both the install folder and the data folder must list exactly as before.
    EXPECT_EQ(test::folder_listing(install), install_before);
    EXPECT_EQ(test::folder_listing(state_path.parent_path()), data_before);
  }
}

// On Windows two entries that name one file would leave one file holding the second's bytes while
// the state records both: such a manifest is refused before anything is touched, and so is a
// realm path that names a listed file. Entries that name one file with one content count as one.
TEST_F(SyncPass, EntriesThatNameOneFileMustAgree) {
  run_ok(test::publish_release(origin, release_one()));
  const Manifest good = test::publish_release(origin, release_two());
  const FileEntry& exe = good.files[0];     // "Wow.exe"
  const FileEntry& common = good.files[1];  // "Data/common.MPQ"
  // A copy of the common.MPQ entry under another path, so its digest differs from the file it
  // collides with.
  const auto other_content = [&](std::string path) {
    FileEntry entry = common;
    entry.path = std::move(path);
    return entry;
  };
  struct Case {
    std::string_view doc;
    std::function<void(Manifest&)> change;
    std::string want;  // empty: the pass succeeds
  };
  // The message names the earlier manifest entry first, then the later one, as the inserted first
  // entry in the third row shows.
  const Case cases[] = {
      {"the same path twice", [&](Manifest& m) { m.files.push_back(other_content("Wow.exe")); },
       "manifest names one file twice with different content: Wow.exe and Wow.exe"},
      {"another letter case", [&](Manifest& m) { m.files.push_back(other_content("WOW.exe")); },
       "manifest names one file twice with different content: Wow.exe and WOW.exe"},
      {"other separators and steps",
       [&](Manifest& m) { m.files.insert(m.files.begin(), other_content(".\\data//ENUS\\locale-enus.mpq")); },
       "manifest names one file twice with different content: .\\data//ENUS\\locale-enus.mpq and "
       "Data/enUS/locale-enUS.MPQ"},
      {"the realm list on a listed file", [](Manifest& m) { m.realm.path = "./wow.EXE"; },
       "realm list path names a listed file in manifest: ./wow.EXE"},
      {"one content under two spellings",
       [&](Manifest& m) {
         // One content under two spellings, plus an exact duplicate of Wow.exe: both are accepted
         // as one file each.
         FileEntry twin = common;
         twin.path = "data\\COMMON.mpq";
         m.files.push_back(twin);
         m.files.push_back(exe);
       },
       ""},
      // Letters outside ASCII match as the system matches them: on Windows they fold too.
      {"a letter outside ASCII in another case",
       [&](Manifest& m) {
         // é and É as UTF-8. They collide only where the system folds case outside ASCII, which
         // the expected text below ties to Windows.
         FileEntry lower = common;
         lower.path = "Data/caf\xc3\xa9.txt";
         FileEntry upper = exe;
         upper.path = "Data/CAF\xc3\x89.txt";
         m.files.push_back(lower);
         m.files.push_back(upper);
       },
       test::on_windows() ? "manifest names one file twice with different content: Data/caf\xc3\xa9.txt and "
                            "Data/CAF\xc3\x89.txt"
                          : ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Manifest manifest = good;
    c.change(manifest);
    const auto install_before = test::folder_listing(install);
    FaultySource source(local);
    StubProbe probe;
    auto report = run(manifest, source, probe);
    if (!c.want.empty()) {
      ASSERT_FALSE(report.has_value());
      EXPECT_TRUE(report.error().is<patch_error::Other>());
      EXPECT_EQ(patch_error_text(report.error()), c.want);
      EXPECT_TRUE(source.requests.empty());
      EXPECT_EQ(test::folder_listing(install), install_before);
      // A refused manifest leaves the committed version at 1.
      EXPECT_EQ(saved_state().current_version, 1u);
      continue;
    }
    ASSERT_TRUE(report.has_value()) << patch_error_text(report.error());
    for (const auto& [rel, content] : test::release_tree(release_two())) {
      EXPECT_EQ(read_file(install / rel), content) << rel;
    }
    // Back to release 1 for the next case.
    fs::remove_all(install);
    fs::remove(state_path);
    run_ok(test::publish_release(origin, release_one()));
  }
}

TEST_F(SyncPass, CorruptOriginFileFailsWithHashMismatchAndInstallsNothing) {
  run_ok(test::publish_release(origin, release_one()));
  const Manifest manifest = test::publish_release(origin, release_two());
  const auto before = test::client_tree(install, true);
  // files[3] is patch-2. Its url starts with "/", which is cut off to find the file under the
  // origin folder.
  write_file(origin / manifest.files[3].url.substr(1), "not what the manifest says");
  StubProbe probe;
  auto report = run(manifest, local, probe);
  ASSERT_FALSE(report.has_value());
  ASSERT_TRUE(report.error().is<patch_error::HashMismatch>());
  // The mismatch reports the url. The probe is never asked and the install is left as it was, so
  // files are checked before anything is installed.
  EXPECT_EQ(report.error().get<patch_error::HashMismatch>()->path, manifest.files[3].url);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(test::client_tree(install, true), before);
}

TEST_F(SyncPass, UpgradeThroughNginxResumesAPartialDownload) {
  const ReleaseSpec two = release_two();
  test::NginxFixture nginx(origin);
  HttpSource http(nginx.url());
  StubProbe probe;
  ASSERT_TRUE(run(test::publish_release(origin, release_one()), http, probe).has_value());
  const Manifest manifest = test::publish_release(origin, two);

  // An earlier pass got the first bytes of the new locale file.
  const FileEntry& locale = manifest.files[2];
  // 1 MiB + 5 bytes, staged as "<digest>.part" as an earlier pass would have left it.
  const std::size_t partial = kMiB + 5;
  write_file(install / ".staging" / (locale.sha256 + ".part"), two.files[2].content.substr(0, partial));
  const std::size_t before = nginx.requests().size();

  auto report = run(manifest, http, probe);
  ASSERT_TRUE(report.has_value()) << patch_error_text(report.error());
  const std::uint64_t changed = size_of(two, "Wow.exe") + size_of(two, "Data/enUS/locale-enUS.MPQ") +
                                size_of(two, "Data/patch-2.MPQ") + size_of(two, "Interface\\AddOns\\New\\new.lua");
  // Bytes fetched are the changed sizes minus the 1 048 581 bytes already in the .part file.
  EXPECT_EQ(*report, (SyncReport{4, 1, 1, changed - partial, 2, true}));
  EXPECT_EQ(test::client_tree(install, true), test::release_tree(two));
  EXPECT_TRUE(names_in(install / ".staging").empty());

  const auto requests = nginx.requests(before + 4);
  ASSERT_EQ(requests.size(), before + 4);
  std::vector<std::string> ranges;
  for (std::size_t i = before; i < requests.size(); ++i) ranges.push_back(requests[i].path + " " + requests[i].range);
  // Every fetch asks from byte 0, except the locale file, which resumes at "bytes=1048581-".
  const std::vector<std::string> want = {
      manifest.files[0].url + " bytes=0-",
      locale.url + " bytes=" + std::to_string(partial) + "-",
      manifest.files[3].url + " bytes=0-",
      manifest.files[4].url + " bytes=0-",
  };
  EXPECT_EQ(ranges, want);
  // The resumed request must be answered with 206, partial content.
  EXPECT_EQ(requests[before + 1].status, 206);
}

// Players mark the realm list, and other files, read-only so that other tools leave them alone;
// a file can also stay read-only from an old copy. Updates go through all the same, each time,
// and leave nothing read-only behind. (Only Windows holds the mark against its owner's replace
// or delete; elsewhere the folder's permissions decide, so there this shows only the road.)
TEST_F(SyncPass, ReadOnlyFilesNeverBlockAnUpdate) {
  ReleaseSpec spec = release_one();
  run_ok(test::publish_release(origin, spec));
  const fs::path staging = install / ".staging";
  // Two rounds, versions 2 and 3, so files that the first round left behind must not be read-only
  // for the second.
  for (std::uint64_t version = 2; version <= 3; ++version) {
    SCOPED_TRACE("release " + std::to_string(version));
    // The old files, the realm list, the state, and a backup an earlier launcher left.
    for (const char* rel : {"Wow.exe", "Data/common.MPQ", "Data/enUS/locale-enUS.MPQ", "realmlist.wtf"}) {
      test::set_read_only(install / rel);
    }
    test::set_read_only(state_path);
    // A stale backup from an earlier launcher, read-only, which the pass must not leave behind.
    write_file(install / "Wow.exe.bak", "from an earlier launcher");
    test::set_read_only(install / "Wow.exe.bak");

    spec.version = version;
    spec.files[0].content = test::random_content(300 * 1024, static_cast<std::uint32_t>(100 + version));
    spec.files[1].content = test::random_content(kMiB, static_cast<std::uint32_t>(200 + version));
    spec.files[2].content = test::random_content(kMiB, static_cast<std::uint32_t>(300 + version));
    spec.realm.realmlist = "set realmlist logon" + std::to_string(version) + ".test";
    const Manifest manifest = test::publish_release(origin, spec);
    // Staged files left read-only: a damaged copy of one download, the first half of another.
    const std::string damaged = test::sha256_hex(spec.files[1].content);
    const std::string& half = spec.files[2].content;
    write_file(staging / damaged, "damaged");
    test::set_read_only(staging / damaged);
    write_file(staging / (test::sha256_hex(half) + ".part"), half.substr(0, half.size() / 2));
    test::set_read_only(staging / (test::sha256_hex(half) + ".part"));

    FaultySource source(local);
    StubProbe probe;
    auto report = run(manifest, source, probe);
    ASSERT_TRUE(report.has_value()) << patch_error_text(report.error());
    EXPECT_EQ(report->applied, 3u);
    // Worked: 307 200 bytes for Wow.exe, 1 048 576 for common.MPQ fetched again in full, and 524
    // 288 for the second half of the locale file, 1 880 064 in all.
    EXPECT_EQ(report->bytes, 300 * 1024 + kMiB + (half.size() - half.size() / 2)) << "the half was resumed";
    EXPECT_EQ(test::client_tree(install, true), test::release_tree(spec)) << "no backup is left";
    EXPECT_TRUE(names_in(staging).empty());
    EXPECT_EQ(saved_state().current_version, version);
    // After the pass no installed file and no state file stays read-only.
    for (const char* rel : {"Wow.exe", "Data/common.MPQ", "Data/enUS/locale-enUS.MPQ", "realmlist.wtf"}) {
      EXPECT_FALSE(test::is_read_only(install / rel)) << rel;
    }
    EXPECT_FALSE(test::is_read_only(state_path));
  }
}

}  // namespace
}  // namespace orvane
