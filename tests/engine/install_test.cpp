/*
 * Exercises the install step of a patch pass against real temporary folders: copying staged files
 * in with a ".bak" of whatever they replace, deleting with a backup, rewriting the realm list,
 * recording file state and committing the new local state. Most tests build a small client tree,
 * run the code through an InstallFolder opened on it, and then compare the files on disk, the
 * AppliedRename records returned and any error text. The InstallAll fixture runs one list of
 * installs twice, one by one and as a batch, and requires both runs to end in the same tree,
 * records and first error. The CommitState fixture gives its tests one shared manifest, prior
 * state and rename list.
 */
#include "install.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "orvane/engine/clock.hpp"
#include "orvane/platform/fs.hpp"
#include "plan.hpp"
#include "release_fixture.hpp"
#include "state_records.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The extension is added after the full file name and never replaces an existing one, so
// "x.tar.gz" gains ".bak" and keeps ".gz".
TEST(AppendExtension, AppendsToTheWholeName) {
  EXPECT_EQ(append_extension("dir/file.dat", "new"), fs::path("dir/file.dat.new"));
  EXPECT_EQ(append_extension("/abs/noext", "bak"), fs::path("/abs/noext.bak"));
  EXPECT_EQ(append_extension("x.tar.gz", "bak"), fs::path("x.tar.gz.bak"));
}

TEST(InstallWithBackup, MovesTheOldFileAsideAndRenamesTheCopyIn) {
  // Each case plants an optional target, an optional older ".bak" and an optional leftover ".new",
  // then checks what install_with_backup leaves behind.
  struct Case {
    const char* doc;
    const char* rel;
    const char* on_disk;  // nullptr: no target
    const char* old_bak;  // nullptr: no .bak beforehand
    const char* leftover_new;
    const char* want_bak;  // nullptr: no .bak afterwards
  };
  const Case cases[] = {
      {"fresh file", "a.bin", nullptr, nullptr, nullptr, nullptr},
      {"replaces a file", "a.bin", "old", nullptr, nullptr, "old"},
      {"old .bak is replaced", "a.bin", "old", "older", nullptr, "old"},
      {"no target: an old .bak stays", "a.bin", nullptr, "older", nullptr, "older"},
      {"leftover .new is overwritten", "a.bin", "old", nullptr, "half a cop", "old"},
      {"folders are created", "Data/enUS/deep/a.bin", nullptr, nullptr, nullptr, nullptr},
      {"backslash separates folders", "Data\\enUS\\a.bin", "old", nullptr, nullptr, "old"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directories(install);
    const fs::path staged = dir / "staged";
    write_file(staged, "the new content");
    // The relative path passed to the code keeps its backslashes; only the path the test reads
    // uses forward slashes, so "Data\\enUS\\a.bin" is looked for at install/Data/enUS/a.bin.
    std::string generic = c.rel;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    const fs::path target = install / generic;
    if (c.on_disk) write_file(target, c.on_disk);
    if (c.old_bak) write_file(append_extension(target, "bak"), c.old_bak);
    if (c.leftover_new) write_file(append_extension(target, "new"), c.leftover_new);

    InstallFolder folder(install);
    auto source = File::open_read(staged);
    ASSERT_TRUE(source.has_value()) << c.doc;
    auto applied = install_with_backup(folder, c.rel, *source);
    ASSERT_TRUE(applied.has_value()) << c.doc << ": " << patch_error_text(applied.error());
    // The record keeps the relative path exactly as given, backslashes included.
    EXPECT_EQ(applied->target, c.rel) << c.doc;
    EXPECT_EQ(read_file(target), "the new content") << c.doc;
    EXPECT_EQ(read_file(staged), "the new content") << c.doc;  // the staged file is left alone
    // After a successful install no ".new" is left, whether it was a leftover or the fresh copy.
    EXPECT_FALSE(fs::exists(append_extension(target, "new"))) << c.doc;
    // A backup is reported only when a target existed; in the "no target" case the older ".bak" is
    // neither reported nor touched.
    const bool made_bak = c.on_disk != nullptr;
    EXPECT_EQ(applied->bak.has_value(), made_bak) << c.doc;
    if (made_bak) {
      EXPECT_EQ(*applied->bak, append_extension(target, "bak")) << c.doc;
    }
    if (c.want_bak) {
      EXPECT_EQ(read_file(append_extension(target, "bak")), c.want_bak) << c.doc;
    } else {
      EXPECT_FALSE(fs::exists(append_extension(target, "bak"))) << c.doc;
    }
  }
}

TEST(InstallWithBackup, FailedCopyLeavesTheTargetAlone) {
  TempDir dir;
  write_file(dir / "a.bin", "old");
  InstallFolder install(dir.path());
  auto staging = Folder::open(dir.path());
  ASSERT_TRUE(staging.has_value());
  // The staged name does not exist in the staging folder, so the copy cannot be made.
  const StagedInstall missing[] = {{"a.bin", "no-such-staged-file"}};
  std::vector<AppliedRename> applied_renames;
  auto applied = install_all_with_backup(install, *staging, missing, applied_renames);
  ASSERT_FALSE(applied.has_value());
  EXPECT_TRUE(applied.error().is<patch_error::Io>());
  // The failure comes before anything is moved, so the old file keeps its bytes and no ".bak" is
  // created.
  EXPECT_EQ(read_file(dir / "a.bin"), "old");
  EXPECT_FALSE(fs::exists(dir / "a.bin.bak"));
}

// Many installs have their copies made ahead; they must come to what the installs one by one
// come to: the same files, backups, records and first failure. Only copies after a failure may
// be left behind as their ".new".
class InstallAll : public ::testing::Test {
 protected:
  // One planned install: the target relative to the install folder and the text its staged file
  // should hold.
  struct Install {
    std::string rel;
    std::string content;  // what its staged file holds; empty: no staged file
  };

  // A client of four folders, some files there already, and a `.bak` left from before.
  void make_client(const fs::path& install) {
    // Only even i are used, so the existing files sit in d0 and d2: i = 6 gives "Data/d2/f6.bin"
    // holding "old 6". The odd-numbered installs of plain() therefore create new files in d1 and
    // d3.
    for (int i = 0; i < 40; i += 2)
      write_file(install / ("Data/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"),
                 "old " + std::to_string(i));
    // A stale backup of f0 that installing f0 has to replace.
    write_file(install / "Data/d0/f0.bin.bak", "older");
    // A folder that the "folder moved aside" case later replaces with a file.
    write_file(install / "Data/sub/x.bin", "inside");
  }
  // Forty installs spread over d0 to d3 by i % 4; the even ones replace files that make_client
  // wrote and the odd ones are new.
  static std::vector<Install> plain() {
    std::vector<Install> installs;
    for (int i = 0; i < 40; ++i) {
      installs.push_back(
          {"Data/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin", "new " + std::to_string(i)});
    }
    return installs;
  }

  struct Outcome {
    std::string error;                                      // "" when all went in
    std::vector<std::string> applied;                       // target, and the bak's name when one was made
    std::vector<std::pair<std::string, std::string>> tree;  // without ".new" copies
    std::vector<std::string> copies_left;                   // the ".new" copies left
  };
  // Builds a fresh client on each call, so the one-by-one run and the batch run start from
  // identical trees; the temporary folder is removed when it returns.
  Outcome run(const std::vector<Install>& installs, bool at_once) {
    TempDir dir;
    const fs::path install_dir = dir / "install";
    make_client(install_dir);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < installs.size(); ++i) {
      names.push_back("staged-" + std::to_string(i));
      // An Install with empty content gets no staged file; opening that name then fails, which is
      // how a missing staged file is planted.
      if (!installs[i].content.empty()) write_file(dir / "staging" / names.back(), installs[i].content);
    }
    // Created even when no staged file was written, so opening the staging folder still succeeds.
    fs::create_directories(dir / "staging");
    // When symlinks can be made, Data/link points at a folder outside the install folder; the
    // check before returning requires that folder to stay empty, so nothing may be written through
    // the link.
    if (!test::why_no_symlinks()) {
      fs::create_directories(dir / "elsewhere");
      fs::create_directory_symlink(dir / "elsewhere", install_dir / "Data/link");
    }
    auto staging = Folder::open(dir / "staging");
    EXPECT_TRUE(staging.has_value());
    InstallFolder install(install_dir);
    std::vector<AppliedRename> applied;
    Result<void> done;
    if (at_once) {
      std::vector<StagedInstall> files;
      for (std::size_t i = 0; i < installs.size(); ++i) files.push_back({installs[i].rel, names[i]});
      done = install_all_with_backup(install, *staging, files, applied);
    } else {
      // The loop runs while done holds success and stops at the first failing open or install, as
      // the batch is required to stop at its first failure.
      for (std::size_t i = 0; i < installs.size() && done; ++i) {
        auto staged = staging->open_read(names[i]);
        if (!staged) {
          done = std::unexpected(PatchError(std::move(staged).error()));
          break;
        }
        auto one = install_with_backup(install, installs[i].rel, *staged);
        if (!one) {
          done = std::unexpected(std::move(one).error());
        } else {
          applied.push_back(std::move(*one));
        }
      }
    }
    Outcome out;
    if (!done) out.error = patch_error_text(done.error());
    for (const AppliedRename& a : applied) {
      // Each applied rename becomes its target, followed by the backup's path relative to the
      // install folder when one was made, e.g. "Data/d0/f0.bin Data/d0/f0.bin.bak".
      out.applied.push_back(a.target + (a.bak ? " " + fs::relative(*a.bak, install_dir).generic_string() : ""));
    }
    // Copies named ".new" are kept apart from the rest of the tree, because only the batch may
    // leave copies made ahead.
    for (auto& [rel, content] : test::tree_contents(install_dir)) {
      if (rel.ends_with(".new")) {
        out.copies_left.push_back(rel);
      } else {
        out.tree.emplace_back(rel, content);
      }
    }
    EXPECT_TRUE(test::tree_contents(dir / "elsewhere").empty());
    return out;
  }
};

TEST_F(InstallAll, ComesToWhatInstallsOneByOneComeTo) {
  struct Case {
    const char* doc;
    std::vector<Install> installs;
    // E.g. 40 when every install goes in; it is also the number of applied records expected from
    // the one-by-one run.
    std::size_t fails_at;  // the install that fails, or the count when none does
  };
  std::vector<Case> cases;
  cases.push_back({"every file", plain(), 40});
  {
    auto installs = plain();
    // Index 5 of plain() already targets Data/d1/f5.bin, so these three later installs aim at that
    // target again, the last two under other spellings; none of them is expected to fail.
    installs[25] = {"Data/d1/f5.bin", "second"};  // the same path again
    installs[30] = {"Data//d1/f5.bin", "third"};  // and spelled another way
    installs[31] = {"data/D1/F5.bin", "fourth"};  // one file where letter case folds
    cases.push_back({"one file installed several times", installs, 40});
  }
  {
    auto installs = plain();
    // No staged file is written for index 20, so both runs fail there after 20 installs were
    // applied.
    installs[20].content.clear();
    cases.push_back({"a staged file is missing", installs, 20});
  }
  if (!test::why_no_symlinks()) {
    auto installs = plain();
    installs[30].content.clear();
    // The install through the link fails at 12 and ends the run, so the missing staged file at 30
    // is never reached.
    installs[12] = {"Data/link/f12.bin", "through a link"};
    cases.push_back({"a link on the way before a missing staged file", installs, 12});
  }
  {
    auto installs = plain();
    // Index 3 installs into Data/sub, index 10 then puts a file at Data/sub itself, moving the
    // folder aside, and index 20 cannot go into what is now a file, so the run fails at 20.
    installs[3] = {"Data/sub/z.bin", "into the folder before it goes"};
    installs[10] = {"Data/sub", "a file where a folder was"};
    installs[20] = {"Data/sub/y.bin", "into the file"};
    cases.push_back({"a folder moved aside", installs, 20});
  }
  {
    auto installs = plain();
    // Two names outside ASCII that, as the case says, differ only in letter case; both are
    // expected to go in.
    installs[8] = {"Data/d0/\xC3\xA9.bin", "outside ASCII"};
    installs[9] = {"Data/d0/\xC3\x89.bin", "outside ASCII, the other case"};
    cases.push_back({"paths outside ASCII", installs, 40});
  }
  for (const Case& c : cases) {
    const Outcome one_by_one = run(c.installs, false);
    const Outcome at_once = run(c.installs, true);
    // A run succeeds exactly when fails_at equals the number of installs.
    EXPECT_EQ(one_by_one.error.empty(), c.fails_at == c.installs.size()) << c.doc << ": " << one_by_one.error;
    EXPECT_EQ(one_by_one.applied.size(), c.fails_at) << c.doc;
    // The one-by-one run may leave a ".new" only when something failed.
    EXPECT_TRUE(one_by_one.copies_left.empty() || c.fails_at < c.installs.size()) << c.doc;
    EXPECT_EQ(at_once.error, one_by_one.error) << c.doc;
    EXPECT_EQ(at_once.applied, one_by_one.applied) << c.doc;
    EXPECT_EQ(at_once.tree, one_by_one.tree) << c.doc;
    // Copies made ahead are those of installs from the one that failed on, where they were made:
    // one made in a folder moved aside since lies in its `.bak`.
    for (const std::string& copy : at_once.copies_left) {
      std::string where = copy;
      // A copy made in a folder that was later moved aside is found under that folder's ".bak";
      // erasing the four characters ".bak" maps "Data/sub.bak/y.bin.new" back to
      // "Data/sub/y.bin.new".
      if (const auto bak = where.find(".bak/"); bak != std::string::npos) where.erase(bak, 4);
      // Searches only the installs from the failing one on, since the copies of earlier installs
      // have all been renamed in.
      const auto later = std::find_if(c.installs.begin() + static_cast<std::ptrdiff_t>(c.fails_at), c.installs.end(),
                                      [&](const Install& i) { return where == i.rel + ".new"; });
      // A leftover copy passes if it belongs to one of those installs or if the one-by-one run
      // left the same copy.
      EXPECT_TRUE(later != c.installs.end() || std::find(one_by_one.copies_left.begin(), one_by_one.copies_left.end(),
                                                         copy) != one_by_one.copies_left.end())
          << c.doc << ": " << copy;
    }
  }
}

TEST(DeleteWithBackup, MovesThePathAsideOrDoesNothing) {
  TempDir dir;
  write_file(dir / "Data/old.mpq", "old");
  write_file(dir / "Data/old.mpq.bak", "older");
  InstallFolder install(dir.path());
  // The relative path uses a backslash; the result keeps it as given, while the backup comes back
  // as a full path beside the file.
  auto moved = delete_with_backup(install, "Data\\old.mpq");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->target, "Data\\old.mpq");
  EXPECT_EQ(moved->bak, append_extension(dir / "Data/old.mpq", "bak"));
  EXPECT_FALSE(fs::exists(dir / "Data/old.mpq"));
  // The older ".bak" is overwritten by the file that was moved aside.
  EXPECT_EQ(read_file(dir / "Data/old.mpq.bak"), "old");

  // A path that vanished since planning is not an error.
  auto vanished = delete_with_backup(install, "never-there.txt");
  ASSERT_TRUE(vanished.has_value());
  // Nothing was moved, so no backup is reported.
  EXPECT_FALSE(vanished->bak.has_value());
}

// Each case checks the text written (trailing white space, CR LF and other Unicode white space
// included, cut away and one LF added), whether a change is reported, and that no ".new" is left.
TEST(WriteRealmlist, WritesTheTrimmedTextWithOneLineFeedOnlyWhenItDiffers) {
  struct Case {
    const char* doc;
    const char* on_disk;  // nullptr: no file
    std::string realmlist;
    std::string want;
    bool want_changed;
  };
  const Case cases[] = {
      {"new file, trailing spaces and CR LF", nullptr, "set realmlist a.test  \r\n", "set realmlist a.test\n", true},
      {"new file, nothing to trim", nullptr, "set realmlist a.test", "set realmlist a.test\n", true},
      {"already exact", "set realmlist a.test\n", "set realmlist a.test \n", "set realmlist a.test\n", false},
      {"lacks the final LF", "set realmlist a.test", "set realmlist a.test", "set realmlist a.test\n", true},
      {"different host", "set realmlist b.test\n", "set realmlist a.test", "set realmlist a.test\n", true},
      {"leading and inner white space stay", nullptr, "  set\trealmlist  a.test\t", "  set\trealmlist  a.test\n", true},
      {"every Unicode White_Space at the end", nullptr,
       "set realmlist a.test\t\v\f \u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000\n",
       "set realmlist a.test\n", true},
      // U+200B and U+FEFF are not White_Space; U+00A0 inside the text is not trailing.
      {"look-alikes are kept", nullptr, "a\u00A0b\u200B\uFEFF", "a\u00A0b\u200B\uFEFF\n", true},
      {"only white space", nullptr, " \r\n\u3000", "\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The realm holds the text and the file's path relative to the install folder.
    const Realm realm{c.realmlist, "WTF/realmlist.wtf"};
    if (c.on_disk) write_file(dir / "WTF/realmlist.wtf", c.on_disk);
    // A listing taken before the write lets the unchanged cases show that the file was not
    // touched.
    const auto before = test::folder_listing(dir.path());
    InstallFolder install(dir.path());
    auto changed = write_realmlist(install, realm);
    ASSERT_TRUE(changed.has_value()) << c.doc << ": " << patch_error_text(changed.error());
    EXPECT_EQ(*changed, c.want_changed) << c.doc;
    EXPECT_EQ(read_file(dir / "WTF/realmlist.wtf"), c.want) << c.doc;
    EXPECT_FALSE(fs::exists(dir / "WTF/realmlist.wtf.new")) << c.doc;
    // In "already exact" the text "set realmlist a.test \n" trims to the bytes already on disk, so
    // nothing may be written and the listing must stay equal.
    if (!c.want_changed) {
      EXPECT_EQ(test::folder_listing(dir.path()), before) << c.doc << ": file was touched";
    }
  }
}

TEST(WriteRealmlist, ReplacesTheFileByRename) {
  TempDir dir;
  write_file(dir / "realmlist.wtf", "set realmlist old.test\n");
  // A hard link to the old file keeps the old bytes: the file is replaced, not rewritten in place.
  fs::create_hard_link(dir / "realmlist.wtf", dir / "old-link");
  InstallFolder install(dir.path());
  auto changed = write_realmlist(install, Realm{"set realmlist new.test", "realmlist.wtf"});
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(read_file(dir / "realmlist.wtf"), "set realmlist new.test\n");
  EXPECT_EQ(read_file(dir / "old-link"), "set realmlist old.test\n");
}

// A realm list that is no regular file (a pipe) counts as different, is never opened and is
// replaced; a leftover sibling that is another file's second name is replaced, not written.
TEST(WriteRealmlist, WhatIsNoFileOfItsOwnIsReplacedNeverOpened) {
  // The three cases plant either a pipe or a hard link to other.txt, at the realm list or at its
  // ".new".
  struct Case {
    std::string_view doc;
    std::string_view at;  // what is planted there
    bool pipe;            // else a second name of "other.txt"
  };
  const Case cases[] = {
      {"a pipe as the realm list", "realmlist.wtf", true},
      {"a pipe as its .new", "realmlist.wtf.new", true},
      {"its .new shares another file", "realmlist.wtf.new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    if (c.pipe && test::on_windows()) continue;  // Windows file systems hold no pipes
    TempDir dir;
    write_file(dir / "other.txt", "other");
    if (c.pipe) {
      // mkfifo makes the named pipe; a nonzero exit stops the case and prints the command output.
      const auto made = test::run_command({"mkfifo", (dir / c.at).string()});
      ASSERT_EQ(made.exit_code, 0) << made.output;
    } else {
      // The planted name becomes a second name of other.txt, whose bytes must survive.
      fs::create_hard_link(dir / "other.txt", dir / c.at);
    }
    // Starts with a value, so it can still be read if the rewrite does not run.
    Result<bool> changed = false;
    InstallFolder install(dir.path());
    const auto rewrite = [&] { changed = write_realmlist(install, Realm{"set realmlist a.test", "realmlist.wtf"}); };
    // Opening a pipe waits for the other end, so a rewrite that opened the planted pipe would not
    // finish on its own.
    EXPECT_TRUE(test::finishes_unaided(rewrite, dir / c.at));
    ASSERT_TRUE(changed.has_value()) << patch_error_text(changed.error());
    EXPECT_TRUE(*changed);
    // Reading a pipe left in its place would block the test itself.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "realmlist.wtf")));
    if (!fs::is_regular_file(fs::symlink_status(dir / "realmlist.wtf"))) continue;
    EXPECT_EQ(read_file(dir / "realmlist.wtf"), "set realmlist a.test\n");
    // other.txt keeps "other": the hard-linked ".new" was replaced, not written through.
    EXPECT_EQ(read_file(dir / "other.txt"), "other");
    // symlink_status is used so that a pipe or link left behind under that name would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "realmlist.wtf.new")));
  }
}

TEST(InstallWithBackup, ALeftoverCopySharingAnotherFileIsReplacedNotWritten) {
  TempDir dir;
  write_file(dir / "Data/keep.dat", "keep");
  write_file(dir / "Wow.exe", "old");
  write_file(dir / "staged", "the new content");
  // The leftover ".new" is a second name of keep.dat, so writing the copy into it would change
  // keep.dat.
  fs::create_hard_link(dir / "Data/keep.dat", dir / "Wow.exe.new");
  InstallFolder install(dir.path());
  auto source = File::open_read(dir / "staged");
  ASSERT_TRUE(source.has_value());
  auto applied = install_with_backup(install, "Wow.exe", *source);
  ASSERT_TRUE(applied.has_value()) << patch_error_text(applied.error());
  EXPECT_EQ(read_file(dir / "Wow.exe"), "the new content");
  EXPECT_EQ(read_file(dir / "Data/keep.dat"), "keep");
  // Link counts of one show that the shared name was dropped and the installed file stands on its
  // own.
  EXPECT_EQ(test::hard_link_count(dir / "Wow.exe"), 1u);
  EXPECT_EQ(test::hard_link_count(dir / "Data/keep.dat"), 1u);
}

TEST(CaptureFileState, RecordsGivenDigestSizeAndWriteTime) {
  TempDir dir;
  write_file(dir / "Data/a.bin", "12345");
  InstallFolder install(dir.path());
  // The digest comes from the caller and is recorded as given; the path uses a backslash.
  auto state = capture_file_state(install, "Data\\a.bin", "given-digest");
  ASSERT_TRUE(state.has_value());
  auto meta = file_meta(dir / "Data/a.bin");
  ASSERT_TRUE(meta.has_value());
  // The expected time goes through the same tick conversion, so seconds and nanoseconds must match
  // exactly; the size is 5, the length of "12345".
  const RecordedTime time = recorded_time_from_ticks(meta->write_ticks);
  EXPECT_EQ(*state, (FileState{"given-digest", 5, time.mtime, time.mtime_nanos}));
  // The recorded nanoseconds are expected to come in whole steps of 100.
  EXPECT_EQ(state->mtime_nanos % 100, 0u);

  // A missing file gives an Io error rather than an empty record.
  auto missing = capture_file_state(install, "nope.bin", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<patch_error::Io>());
}

class CommitState : public ::testing::Test {
 protected:
  // Manifest 7 lists a.bin and Data/b.bin and removes gone.bin and never-recorded.bin; the prior
  // state at version 6 holds an old a.bin record, gone.bin, unlisted.bin and a pending rename.
  // Only a.bin has a backup to drop.
  void SetUp() override {
    write_file(install / "a.bin", "aaa");
    write_file(install / "Data/b.bin", "bbbb");
    write_file(install / "a.bin.bak", "old a");
    manifest.version = 7;
    manifest.files = {FileEntry{"a.bin", 3, "sha-a", "/a", {}}, FileEntry{"Data/b.bin", 4, "sha-b", "/b", {}}};
    manifest.removed = {"gone.bin", "never-recorded.bin"};
    state.current_version = 6;
    state.files.emplace("a.bin", FileState{"old-sha-a", 1, 2, 3});
    state.files.emplace("gone.bin", FileState{"sha-gone", 1, 2, 3});
    state.files.emplace("unlisted.bin", FileState{"sha-unlisted", 9, 8, 700});
    state.pending_ops = PendingOps{{PendingRename{"x", std::nullopt}}};
    renames = {AppliedRename{"a.bin", install / "a.bin.bak"}, AppliedRename{"Data/b.bin", std::nullopt}};
  }

  // The install folder opened afresh, as each step of a pass opens it.
  InstallFolder& folder() { return folder_.emplace(install); }

  TempDir dir;
  fs::path install = dir / "install";
  // Kept in an optional so that folder() can rebuild it in place.
  std::optional<InstallFolder> folder_;
  fs::path state_path = dir / "data/state.json";
  Manifest manifest;
  LocalState state;
  std::vector<AppliedRename> renames;
};

TEST_F(CommitState, RecordsTheReleaseSavesAndThenDropsTheBackups) {
  // The seconds read before and after the commit bound last_sync.
  const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
  ASSERT_TRUE(commit_state(state, manifest, folder(), renames, state_path).has_value());
  const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));

  EXPECT_EQ(state.install_path, install);
  EXPECT_EQ(state.current_version, 7u);
  ASSERT_TRUE(state.last_sync.has_value());
  EXPECT_GE(*state.last_sync, before);
  EXPECT_LE(*state.last_sync, after);
  EXPECT_FALSE(state.pending_ops.has_value());
  // never-recorded.bin has no record, and removing it does not make the commit fail.
  EXPECT_FALSE(state.files.contains("gone.bin"));
  // A record for a file that the manifest neither lists nor removes is kept unchanged.
  EXPECT_EQ(test::record_of(state.files, "unlisted.bin"), (FileState{"sha-unlisted", 9, 8, 700}));
  // The manifest's digest is recorded together with the size and time read from disk.
  EXPECT_EQ(test::record_of(state.files, "a.bin"), *capture_file_state(folder(), "a.bin", "sha-a"));
  EXPECT_EQ(test::record_of(state.files, "Data/b.bin"), *capture_file_state(folder(), "Data/b.bin", "sha-b"));

  auto loaded = load_state(state_path);
  ASSERT_TRUE(loaded.has_value());
  // The saved file loads back equal to the in-memory state, so the save happens after all updates.
  EXPECT_EQ(*loaded, state);
  // The backup named by the rename is deleted once the commit succeeds.
  EXPECT_FALSE(fs::exists(install / "a.bin.bak"));
}

TEST_F(CommitState, RecordsEveryFileWhateverTheManifestOrder) {
  // Seven names, six distinct ("a.bin" appears twice), in no sorted order.
  const std::vector<std::string> names = {"Data/b.bin", "a.bin", "z.bin", "Data/a.bin", "m/x.bin", "a.bin", "B.bin"};
  for (const std::string& name : names) write_file(install / name, name);
  // Runs once from an empty state and once over the fixture's recorded state.
  for (const bool first_install : {true, false}) {
    LocalState working;
    if (!first_install) working = state;
    Manifest listed;
    listed.version = 8;
    for (const std::string& name : names) listed.files.push_back(FileEntry{name, name.size(), "sha:" + name, "/x", {}});
    ASSERT_TRUE(commit_state(working, listed, folder(), {}, state_path).has_value());

    FileStateMap want = first_install ? FileStateMap{} : state.files;
    // assign_all overwrites, so the repeated "a.bin" leaves one record.
    for (const std::string& name : names) want.assign_all({{name, *capture_file_state(folder(), name, "sha:" + name)}});
    // From empty there are the six distinct names; over the recorded state gone.bin and
    // unlisted.bin, which this manifest does not remove, make 8, while a.bin is overwritten.
    ASSERT_EQ(want.size(), first_install ? 6u : 8u);  // "a.bin" was recorded before
    EXPECT_EQ(working.files, want) << (first_install ? "first install" : "over a recorded state");
    auto loaded = load_state(state_path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->files, want);
  }
}

// Enough files to be looked at on more than one thread: each record is its own file's, and a
// failure is the first one in manifest order.
TEST_F(CommitState, LargeReleaseRecordsEachFileAndStopsAtTheFirstFailure) {
  // With 500 files per folder the 20,000 files fill d0 to d39; sizes cycle as 1 + i % 97, so file
  // 200 holds 7 bytes.
  constexpr std::size_t kFiles = 20'000;
  Manifest large;
  large.version = 8;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string name = "Many/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".bin";
    const std::string content(1 + i % 97, 'x');
    write_file(install / name, content);
    large.files.push_back(FileEntry{name, content.size(), "sha" + std::to_string(i), "/x", {}});
  }
  LocalState working;
  ASSERT_TRUE(commit_state(working, large, folder(), {}, state_path).has_value());
  ASSERT_EQ(working.files.size(), kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const FileState record = test::record_of(working.files, large.files[i].path);
    // Checking each size and digest against its own index catches records swapped between files.
    EXPECT_EQ(record.size, 1 + i % 97) << i;
    EXPECT_EQ(record.sha256, "sha" + std::to_string(i)) << i;
  }

  // A file gone early, a ".." step late, and the other way round.
  for (const bool gone_first : {true, false}) {
    Manifest failing = large;
    // One file is made missing and another path gets a ".." step, at 3,000 and 19,997, in either
    // order.
    const std::size_t gone = gone_first ? 3'000 : kFiles - 3;
    const std::size_t climb = gone_first ? kFiles - 3 : 3'000;
    failing.files[gone].path = "Many/not-there.bin";
    failing.files[climb].path = "Many/../up.bin";
    // Commits a manifest of entry i alone to a separate state path and returns its error text, or
    // an empty string if it unexpectedly succeeds.
    const auto alone = [&](std::size_t i) {
      Manifest one;
      one.files = {failing.files[i]};
      LocalState empty;
      auto failed = commit_state(empty, one, folder(), {}, dir / "alone/state.json");
      EXPECT_FALSE(failed.has_value());
      return failed ? std::string() : patch_error_text(failed.error());
    };
    LocalState before;
    auto committed = commit_state(before, failing, folder(), {}, state_path);
    ASSERT_FALSE(committed.has_value());
    const std::string first = alone(std::min(gone, climb));
    // The two failures must give different texts, or the comparison could not tell which one came
    // first.
    ASSERT_NE(first, alone(std::max(gone, climb)));
    // The big commit must report the failure at the smaller index, whichever kind it is.
    EXPECT_EQ(patch_error_text(committed.error()), first) << gone_first;
  }
}

TEST_F(CommitState, FailuresKeepEveryBackup) {
  struct Case {
    const char* doc;
    bool missing_file;       // a manifest file vanished before the commit
    bool state_path_is_dir;  // the save cannot replace the state path
  };
  // One case breaks the capture by removing a listed file; the other turns the state path into a
  // folder by writing a file inside it.
  for (const Case& c : {Case{"capture fails", true, false}, Case{"save fails", false, true}}) {
    // Restores the fixture for each case; on the first pass it rewrites the same files and values
    // again.
    SetUp();
    if (c.missing_file) fs::remove(install / "Data/b.bin");
    if (c.state_path_is_dir) write_file(state_path / "occupied", "");
    LocalState working = state;
    auto committed = commit_state(working, manifest, folder(), renames, state_path);
    ASSERT_FALSE(committed.has_value()) << c.doc;
    EXPECT_TRUE(committed.error().is<patch_error::Io>()) << c.doc << ": " << patch_error_text(committed.error());
    EXPECT_EQ(read_file(install / "a.bin.bak"), "old a") << c.doc;
    if (c.missing_file) {
      // A failed capture stops before anything is saved.
      EXPECT_FALSE(fs::exists(state_path)) << c.doc;
    }
    // Cleans up so that the next case starts with no state folder and with Data/b.bin back in
    // place.
    fs::remove_all(dir / "data");
    write_file(install / "Data/b.bin", "bbbb");
  }
}

TEST(UnixNow, MatchesTheSystemClock) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // A failed clock read becomes 0, which then fails the lower bound.
  const auto got = static_cast<std::uint64_t>(unix_now().value_or(0));
  // One second of slack either way covers a tick between the two reads.
  EXPECT_GE(got + 1, now);
  EXPECT_LE(got, now + 1);
}

}  // namespace
}  // namespace orvane
