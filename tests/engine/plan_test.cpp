#include "plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "orvane/platform/fs.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

FileEntry entry_for(std::string path, std::string_view content) {
  const std::string sha = test::sha256_hex(content);
  return FileEntry{std::move(path), content.size(), sha, "/files/" + sha, {}};
}

// The verdicts of the pass's planning over the install folder `dir`.
Result<PlanVerdicts> plan_in(const fs::path& dir, const Manifest& manifest, const LocalState& state) {
  InstallFolder install(dir);
  return plan_verdicts(manifest, state, install, false);
}

// Whether planning finds `entry` current, with `stored` (or no record) in the state.
Result<bool> current_in(const fs::path& dir, const FileEntry& entry, const FileState* stored, bool force) {
  Manifest manifest;
  manifest.files = {entry};
  LocalState state;
  if (stored != nullptr) state.files.emplace(entry.path, *stored);
  InstallFolder install(dir);
  ORVANE_ASSIGN_OR_RETURN(const PlanVerdicts verdicts, plan_verdicts(manifest, state, install, force));
  return verdicts.current.at(0);
}

// The record a commit would have written for the file as it is now.
FileState recorded_state(const fs::path& file, std::string sha256) {
  auto meta = file_meta(file);
  EXPECT_TRUE(meta.has_value());
  const RecordedTime time = recorded_time_from_ticks(meta->write_ticks);
  return FileState{std::move(sha256), meta->size, time.mtime, time.mtime_nanos};
}

TEST(RecordedTime, FollowsTheWindowsFileTimeRule) {
  struct Case {
    std::uint64_t ticks;
    RecordedTime want;
  };
  const Case cases[] = {
      {116444736000000000ULL, {0, 0}},                          // 1970-01-01 exactly
      {116444736000000001ULL, {0, 100}},                        // one tick later
      {116444735999999999ULL, {-1, 999999900}},                 // one tick before 1970: floor
      {0, {-11644473600LL, 0}},                                 // 1601-01-01
      {133500000001234567ULL, {1705526400LL, 123456700}},       // 2024
      {18446744073709551615ULL, {1833029933770LL, 955161500}},  // the largest tick count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recorded_time_from_ticks(c.ticks), c.want) << c.ticks;
  }
}

TEST(PlanFile, DecidesByPresenceSizeStoredStateAndContent) {
  const std::string content = "the released bytes";
  const std::string other = "other bytes of len";  // same length, different content
  ASSERT_EQ(content.size(), other.size());

  struct Case {
    const char* doc;
    const char* on_disk;  // nullptr: no file
    enum { NoState, Exact, TimeOff100ns, OldSha } stored;
    bool force;
    bool current;
  };
  const Case cases[] = {
      {"absent file", nullptr, Case::NoState, false, false},
      {"no record: hashed and current", content.c_str(), Case::NoState, false, true},
      {"no record: hashed and different", other.c_str(), Case::NoState, false, false},
      {"size differs", "short", Case::Exact, false, false},
      {"size differs with force", "short", Case::NoState, true, false},
      // The shortcut trusts the record: wrong bytes of the right size are not read.
      {"record matches: not read", other.c_str(), Case::Exact, false, true},
      {"force ignores the record", other.c_str(), Case::Exact, true, false},
      {"force, content current", content.c_str(), Case::Exact, true, true},
      {"time moved 100 ns: hashed", other.c_str(), Case::TimeOff100ns, false, false},
      {"time moved 100 ns, same bytes", content.c_str(), Case::TimeOff100ns, false, true},
      {"record of an older release: hashed", other.c_str(), Case::OldSha, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const FileEntry entry = entry_for("Data/patch.mpq", content);
    std::optional<FileState> stored;
    if (c.on_disk != nullptr) {
      write_file(dir / "Data/patch.mpq", c.on_disk);
      // The record is what the commit saw when the file held the release's bytes.
      stored = recorded_state(dir / "Data/patch.mpq", entry.sha256);
      stored->size = entry.size;
      if (c.stored == Case::TimeOff100ns) stored->mtime_nanos = (stored->mtime_nanos + 100) % 1000000000;
      if (c.stored == Case::OldSha) stored->sha256 = test::sha256_hex("an older release");
    }
    const FileState* record = c.stored == Case::NoState || !stored ? nullptr : &*stored;
    auto current = current_in(dir.path(), entry, record, c.force);
    ASSERT_TRUE(current.has_value()) << c.doc << ": " << patch_error_text(current.error());
    EXPECT_EQ(*current, c.current) << c.doc;
  }
}

TEST(PlanFile, MissingFolderOnTheWayIsMissing) {
  TempDir dir;
  const FileEntry entry = entry_for("Interface/AddOns/x.lua", "x");
  EXPECT_EQ(current_in(dir.path(), entry, nullptr, false), false);
}

TEST(PlanFile, UpperCaseDigestNeverMatches) {
  TempDir dir;
  FileEntry entry = entry_for("a.bin", "abc");
  write_file(dir / "a.bin", "abc");
  for (char& c : entry.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(current_in(dir.path(), entry, nullptr, false), false);
}

TEST(PlanFile, BackslashSeparatesFolders) {
  TempDir dir;
  write_file(dir / "Data/enUS/locale.mpq", "locale");
  const FileEntry entry = entry_for("Data\\enUS\\locale.mpq", "locale");
  EXPECT_EQ(current_in(dir.path(), entry, nullptr, false), true);
}

TEST(PlanFile, UnreadableFileOfTheRightSizeFailsWithOther) {
  TempDir dir;
  // A folder stands in for a file that cannot be read: its metadata works, reading it does not.
  fs::create_directories(dir / "locked.bin");
  auto meta = file_meta(dir / "locked.bin");
  ASSERT_TRUE(meta.has_value());
  FileEntry entry = entry_for("locked.bin", "x");
  entry.size = meta->size;
  auto current = current_in(dir.path(), entry, nullptr, false);
  ASSERT_FALSE(current.has_value());
  EXPECT_TRUE(current.error().is<patch_error::Other>()) << patch_error_text(current.error());

  // A size that differs is decided without reading, so the same folder is just not current.
  entry.size = meta->size + 1;
  EXPECT_EQ(current_in(dir.path(), entry, nullptr, false), false);
}

TEST(PlanVerdicts, FilesInManifestOrderThenPresentRemovals) {
  TempDir dir;
  write_file(dir / "keep.bin", "keep");
  write_file(dir / "stale.bin", "old!");
  write_file(dir / "gone.txt", "bye");
  fs::create_directories(dir / "OldFolder/sub");

  Manifest manifest;
  manifest.files = {entry_for("stale.bin", "new!"), entry_for("keep.bin", "keep"), entry_for("fresh.bin", "f"),
                    entry_for("keep.bin", "keep")};
  manifest.removed = {"never-there.txt", "OldFolder", "gone.txt"};

  auto plan = plan_in(dir.path(), manifest, LocalState{});
  ASSERT_TRUE(plan.has_value()) << patch_error_text(plan.error());
  EXPECT_EQ(plan->current, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(plan->removals, (std::vector<std::size_t>{1, 2}));
}

TEST(PlanVerdicts, StoredStateIsLookedUpByTheExactPathText) {
  TempDir dir;
  write_file(dir / "Data/a.bin", "XXXX");  // not the release's bytes
  const FileEntry entry = entry_for("Data/a.bin", "abcd");
  FileState record = recorded_state(dir / "Data/a.bin", entry.sha256);

  Manifest manifest;
  manifest.files = {entry};
  struct Case {
    const char* key;
    bool want_skip;
  };
  // Only the exact key takes the shortcut; other spellings of the same file get it hashed.
  for (const Case& c : {Case{"Data/a.bin", true}, Case{"Data\\a.bin", false}, Case{"data/a.bin", false}}) {
    LocalState state;
    state.files.emplace(c.key, record);
    auto plan = plan_in(dir.path(), manifest, state);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->current.at(0), c.want_skip) << c.key;
  }
}

TEST(PlanVerdicts, EachFileFindsItsOwnRecordWhateverTheManifestOrder) {
  TempDir dir;
  // Every file holds other bytes than the release's: only a file whose record is found skips.
  const std::vector<std::string> names = {"Data/a.bin", "Data/b.bin", "Data/c.bin", "Data/d.bin",
                                          "Data/e.bin", "Data/f.bin", "Data/g.bin", "Data/h.bin"};
  for (const std::string& name : names) write_file(dir / name, "XXXX");
  LocalState state;
  for (const std::string name : {"Data/b.bin", "Data/c.bin", "Data/e.bin", "Data/h.bin"}) {
    state.files.emplace(name, recorded_state(dir / name, entry_for(name, "abcd").sha256));
  }
  const std::vector<std::vector<std::string>> orders = {
      names,
      {names.rbegin(), names.rend()},
      {"Data/e.bin", "Data/a.bin", "Data/h.bin", "Data/c.bin", "Data/b.bin"},
      {"Data/c.bin", "Data/c.bin", "Data/b.bin", "Data/d.bin", "Data/e.bin", "Data/b.bin"},
      {"Data/h.bin", "Data/g.bin", "Data/a.bin"},
  };
  for (const auto& order : orders) {
    Manifest manifest;
    std::string listed;
    for (const std::string& name : order) {
      manifest.files.push_back(entry_for(name, "abcd"));
      listed += name + " ";
    }
    auto plan = plan_in(dir.path(), manifest, state);
    ASSERT_TRUE(plan.has_value()) << listed;
    ASSERT_EQ(plan->current.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(plan->current[i], state.files.contains(order[i])) << order[i] << " in " << listed;
    }
  }
}

TEST(PlanVerdicts, EmptyManifestGivesEmptyPlanAndAFailureStopsIt) {
  TempDir dir;
  auto empty = plan_in(dir.path(), Manifest{}, LocalState{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->current.empty());
  EXPECT_TRUE(empty->removals.empty());

  fs::create_directories(dir / "folder.bin");
  auto meta = file_meta(dir / "folder.bin");
  ASSERT_TRUE(meta.has_value());
  Manifest manifest;
  FileEntry unreadable = entry_for("folder.bin", "x");
  unreadable.size = meta->size;
  manifest.files = {entry_for("a.bin", "a"), unreadable, entry_for("b.bin", "b")};
  auto plan = plan_in(dir.path(), manifest, LocalState{});
  ASSERT_FALSE(plan.has_value());
  EXPECT_TRUE(plan.error().is<patch_error::Other>());
}

// Much to hash is spread over a few threads, each taking the largest file left; the verdicts and
// the failure reported are those of a walk in order, whichever kind fails first and wherever.
TEST(PlanVerdicts, MuchToHashGivesTheVerdictsAndFirstFailureOfAWalkInOrder) {
  TempDir dir;
  constexpr std::size_t kBig = 16u << 20;
  Manifest manifest;
  std::vector<bool> current;
  const auto add = [&](const std::string& path, const std::string& content, bool same) {
    manifest.files.push_back(entry_for(path, content));
    std::string on_disk = content;
    if (!same) on_disk[on_disk.size() / 2] ^= 1;
    write_file(dir / path, on_disk);
    current.push_back(same);
  };
  for (std::size_t i = 0; i < 60; ++i) {
    if (i % 12 == 5) {
      add("Data/big" + std::to_string(i) + ".MPQ", test::random_content(kBig, i), i % 24 != 5);
    } else {
      add("Data/s" + std::to_string(i) + ".bin", test::random_content(1000 + i, i), i % 7 != 3);
    }
  }
  auto plan = plan_in(dir.path(), manifest, LocalState{});
  ASSERT_TRUE(plan.has_value()) << patch_error_text(plan.error());
  ASSERT_EQ(plan->current.size(), current.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    EXPECT_EQ(plan->current[i], current[i]) << manifest.files[i].path;
  }

  // A folder where a file of its size is expected fails its hashing; a ".." step fails the look
  // at it. Each is put before the other, beside small files and large ones.
  fs::create_directories(dir / "Data/folder.bin");
  auto meta = file_meta(dir / "Data/folder.bin");
  ASSERT_TRUE(meta.has_value());
  const Manifest clean = manifest;
  struct Case {
    std::size_t hash_fails_at;
    std::size_t look_fails_at;
  };
  for (const Case c : {Case{2, 40}, Case{40, 2}, Case{6, 7}, Case{7, 6}, Case{58, 59}, Case{59, 58}}) {
    manifest = clean;
    manifest.files[c.hash_fails_at] = entry_for("Data/folder.bin", "x");
    manifest.files[c.hash_fails_at].size = meta->size;
    manifest.files[c.look_fails_at] = entry_for("Data/../up.bin", "x");
    auto failed = plan_in(dir.path(), manifest, LocalState{});
    ASSERT_FALSE(failed.has_value());
    Manifest alone;
    alone.files = {manifest.files[std::min(c.hash_fails_at, c.look_fails_at)]};
    auto first = plan_in(dir.path(), alone, LocalState{});
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(patch_error_text(failed.error()), patch_error_text(first.error()))
        << c.hash_fails_at << " " << c.look_fails_at;
    EXPECT_EQ(failed.error().is<patch_error::Other>(), c.hash_fails_at < c.look_fails_at);
  }
}

// A manifest large enough to be looked at on several threads gives the verdicts and the first
// failure of a walk in order, whichever slice holds them.
class LargePlan : public ::testing::Test {
 protected:
  static constexpr std::size_t kFiles = 40'000;

  void SetUp() override {
    // Most entries sit in a folder that is not there: missing, without a file per entry.
    for (std::size_t i = 0; i < kFiles; ++i) manifest_.files.push_back(entry_for(gone_name(i), "abcd"));
  }
  static std::string gone_name(std::size_t i) { return "Gone/f" + std::to_string(i) + ".bin"; }
  // Places a real file at entry `i`: recorded and current, or holding other bytes of the size.
  void place(std::size_t i, bool current) {
    FileEntry& entry = manifest_.files[i];
    entry = entry_for("Data/f" + std::to_string(i) + ".bin", "abcd");
    write_file(dir_ / entry.path, current ? "abcd" : "XXXX");
    if (current) state_.files.emplace(entry.path, recorded_state(dir_ / entry.path, entry.sha256));
  }
  TempDir dir_;
  Manifest manifest_;
  LocalState state_;
};

TEST_F(LargePlan, VerdictsAtEverySliceBoundary) {
  const std::pair<std::size_t, bool> placed[] = {{0, true},      {1, false},      {9'999, false},
                                                 {10'000, true}, {19'999, true},  {20'000, false},
                                                 {29'999, true}, {30'000, false}, {kFiles - 1, true}};
  for (const auto& [i, current] : placed) place(i, current);
  auto plan = plan_in(dir_.path(), manifest_, state_);
  ASSERT_TRUE(plan.has_value()) << patch_error_text(plan.error());
  ASSERT_EQ(plan->current.size(), kFiles);
  std::size_t skips = 0;
  for (std::size_t i = 0; i < kFiles; ++i) skips += plan->current[i] ? 1 : 0;
  for (const auto& [i, current] : placed) EXPECT_EQ(plan->current[i], current) << i;
  EXPECT_EQ(skips, 5u);
}

TEST_F(LargePlan, TheFirstFailureInManifestOrderIsTheOneReported) {
  // A folder where a file of its size is expected cannot be hashed; a ".." step cannot be
  // looked up. Each kind is tried first in an early slice and then in a late one.
  fs::create_directories(dir_ / "Data/folder.bin");
  auto meta = file_meta(dir_ / "Data/folder.bin");
  ASSERT_TRUE(meta.has_value());
  const auto put_folder = [&](std::size_t i) {
    manifest_.files[i] = entry_for("Data/folder.bin", "x");
    manifest_.files[i].size = meta->size;
  };
  const auto put_climb = [&](std::size_t i) { manifest_.files[i] = entry_for("Data/../up.bin", "x"); };
  const Manifest clean = manifest_;
  for (const bool folder_first : {true, false}) {
    manifest_ = clean;
    const std::size_t folder_at = folder_first ? 12'000 : kFiles - 2;
    const std::size_t climb_at = folder_first ? kFiles - 2 : 12'000;
    put_folder(folder_at);
    put_climb(climb_at);
    auto plan = plan_in(dir_.path(), manifest_, state_);
    ASSERT_FALSE(plan.has_value());
    // The failure each entry gives when it is the only one.
    const auto alone = [&](std::size_t i) {
      Manifest one;
      one.files = {manifest_.files[i]};
      auto failed = plan_in(dir_.path(), one, state_);
      EXPECT_FALSE(failed.has_value());
      return failed ? std::string() : patch_error_text(failed.error());
    };
    const std::string early = alone(12'000);
    ASSERT_NE(early, alone(kFiles - 2));
    EXPECT_EQ(patch_error_text(plan.error()), early) << folder_first;
  }
}

}  // namespace
}  // namespace orvane
