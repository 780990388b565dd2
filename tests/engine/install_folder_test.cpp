// Nothing the sync pass writes or deletes leaves the install folder, whatever links, shared files
// or pipes a client archive or anyone else planted inside it; and the open-folder road beneath it
// stays correct.

#include "orvane/engine/install_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <variant>

#include "install.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/engine/sync.hpp"
#include "plan.hpp"
#include "release_fixture.hpp"
#include "stub_probe.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ReleaseSpec;
using test::TempDir;
using test::write_file;

// Release 1 lists six files. Release 2 keeps the first four, with new bytes for Wow.exe and
// Data/common.MPQ, and marks the last two removed. The realm line changes with the version.
ReleaseSpec release(std::uint64_t version) {
  ReleaseSpec spec;
  spec.version = version;
  spec.files = {
      {"Wow.exe", "exe v" + std::to_string(version)},
      {"Data/common.MPQ", "common v" + std::to_string(version)},
      {"Data/keep.dat", "keep"},  // the same in both releases, shorter than the new Wow.exe
      {"Data/empty.txt", ""},
      {"Interface/old.lua", "-- old"},
      {"Old/gone.txt", "gone"},
  };
  spec.realm = Realm{"set realmlist v" + std::to_string(version) + ".test", "realmlist.wtf"};
  if (version == 2) {
    // Keeps Wow.exe, Data/common.MPQ, Data/keep.dat and Data/empty.txt, dropping the two files
    // listed in removed.
    spec.files.resize(4);
    spec.removed = {"Interface/old.lua", "Old/gone.txt"};
  }
  return spec;
}

// A client at release 1, release 2 published, and a folder outside the client that must never change.
struct Client {
  Client() {
    // The first pass must succeed so the install folder and the state start at release 1. Release
    // 2 is only published, into two, for each test to pass itself.
    EXPECT_TRUE(pass(test::publish_release(origin, release(1))));
    two = test::publish_release(origin, release(2));
    write_file(outside / "victim.bin", "outside bytes");
    write_file(outside / "short.bin", "ab");  // shorter than the download: a resume would write on
    write_file(outside / "common.MPQ", "outside common");
    write_file(outside / "gone.txt", "outside gone");
    write_file(outside / "Wow.exe", "exe v2");  // what the new release holds: no reason to fetch it
  }

  Result<SyncReport> pass(const Manifest& manifest) {
    // Each pass reloads the state from disk and builds a new source and stub probe, so it sees
    // exactly what earlier passes and planted entries left. The staging folder lies inside the
    // install folder.
    auto state = load_state(state_path);
    if (!state) return std::unexpected(state.error());
    LocalDirSource source(origin);
    test::StubProbe probe;
    return patch_sync(source, manifest, probe, *state,
                      SyncOptions{install, install / ".staging", state_path, "0.2.9", false}, {});
  }

  std::string sha_of(std::string_view path) const {
    // Returns the digest release 2 lists for a path; the same text names that file's staged and
    // partial files. An unknown path fails the test.
    for (const FileEntry& entry : two.files) {
      if (entry.path == path) return entry.sha256;
    }
    ADD_FAILURE() << path;
    return {};
  }

  // What an archive entry or anyone else could leave at `at` inside the client.
  void plant_link(std::string_view at, const fs::path& target) const {
    const fs::path where = install / at;
    // remove_all deletes whatever is already there, a link itself and not its target, so the new
    // link replaces a file or folder at that spot.
    fs::remove_all(where);
    fs::create_directories(where.parent_path());
    fs::create_symlink(target, where);
  }
  // A second name for the file at `target`, at `at` inside the client (or the data folder).
  void plant_hard_link(const fs::path& at, const fs::path& target) const {
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    fs::create_hard_link(target, at);
  }

  // Release 2 in place, each file a file of its own with its own bytes, and a later pass, by the
  // state's shortcut or hashing everything, finding nothing to do.
  void expect_release_two_in_place() {
    EXPECT_EQ(load_state(state_path)->current_version, 2u);
    for (const auto& [rel, content] : test::release_tree(release(2))) {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(install / rel))) << rel;
      EXPECT_EQ(read_file(install / rel), content) << rel;
      EXPECT_EQ(test::hard_link_count(install / rel), 1u) << rel;
    }
    EXPECT_EQ(test::client_tree(install), test::release_tree(release(2)));
    const LocalState state = load_state(state_path).value_or(LocalState{});
    // Planning with and without force must both find every listed file current and plan no
    // removal.
    for (const bool force : {false, true}) {
      InstallFolder folder(install);
      auto plan = plan_verdicts(two, state, folder, force);
      ASSERT_TRUE(plan) << patch_error_text(plan.error());
      for (std::size_t i = 0; i < two.files.size(); ++i) {
        EXPECT_TRUE(plan->current[i]) << two.files[i].path << (force ? " (hashed)" : "");
      }
      EXPECT_TRUE(plan->removals.empty());
    }
  }

  TempDir root;
  fs::path origin = root / "origin";
  fs::path install = root / "install";
  fs::path outside = root / "outside";
  fs::path state_path = root / "data" / "state.json";
  Manifest two;
};

TEST(PlantedLinks, NoLinkSendsAWriteOrDeleteOutsideTheInstallFolder) {
  if (const auto why = test::why_no_symlinks()) GTEST_SKIP() << *why;
  struct Case {
    std::string_view doc;
    std::function<void(const Client&)> plant;
    std::string want_error;  // empty: the pass succeeds
  };
  // Only links on the way to files (Data and .staging) fail the pass, leaving the state at release
  // 1. A link at a file's own name, or at a removed path's folder, is replaced or removed, and the
  // pass succeeds.
  const Case cases[] = {
      {"a linked Data folder", [](const Client& c) { c.plant_link("Data", c.outside); },
       "io error: refusing to follow the link `Data`"},
      {"a linked staging folder", [](const Client& c) { c.plant_link(".staging", c.outside); },
       "io error: refusing to follow the link `.staging`"},
      {"a removed path through a linked folder", [](const Client& c) { c.plant_link("Old", c.outside); }, ""},
      {"a linked .new of the realm list",
       [](const Client& c) { c.plant_link("realmlist.wtf.new", c.outside / "victim.bin"); }, ""},
      {"a linked .new of a client file", [](const Client& c) { c.plant_link("Wow.exe.new", c.outside / "victim.bin"); },
       ""},
      {"a linked .bak of a client file", [](const Client& c) { c.plant_link("Wow.exe.bak", c.outside / "victim.bin"); },
       ""},
      {"a linked partial download",
       [](const Client& c) { c.plant_link(".staging/" + c.sha_of("Wow.exe") + ".part", c.outside / "short.bin"); }, ""},
      {"a linked staged file",
       [](const Client& c) { c.plant_link(".staging/" + c.sha_of("Wow.exe"), c.outside / "victim.bin"); }, ""},
      {"a link in place of a client file", [](const Client& c) { c.plant_link("Wow.exe", c.outside / "Wow.exe"); }, ""},
      {"a link in place of a removed file",
       [](const Client& c) { c.plant_link("Interface/old.lua", c.outside / "victim.bin"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Client client;
    c.plant(client);
    const auto outside_before = test::folder_listing(client.outside);

    auto report = client.pass(client.two);
    // Any write or delete through a planted link would show up as a changed listing of the outside
    // folder.
    EXPECT_EQ(test::folder_listing(client.outside), outside_before) << "the outside folder changed";
    if (!c.want_error.empty()) {
      ASSERT_FALSE(report);
      EXPECT_EQ(patch_error_text(report.error()), c.want_error);
      EXPECT_EQ(load_state(client.state_path)->current_version, 1u);
      continue;
    }
    ASSERT_TRUE(report) << patch_error_text(report.error());
    EXPECT_EQ(load_state(client.state_path)->current_version, 2u);
    // Every file of the release is in place as a file of its own.
    for (const auto& [rel, content] : test::release_tree(release(2))) {
      EXPECT_FALSE(fs::is_symlink(client.install / rel)) << rel;
      EXPECT_EQ(read_file(client.install / rel), content) << rel;
    }
    // symlink_status looks at a link itself, so a dangling link left at the removed path would
    // still count as existing here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(client.install / "Interface/old.lua")));
  }
}

// A file that another name shares is never written through: an update would otherwise change
// that other file too, and the state would record it as it then is.
TEST(PlantedHardLinks, NothingIsWrittenThroughAFileAnotherNameShares) {
  struct Case {
    std::string_view doc;
    std::function<void(const Client&)> plant;
  };
  // Each case plants a second name at a .new, a partial download, the realm list's .new or the
  // state's temporary file, sharing either a listed file or a file outside.
  const Case cases[] = {
      {"a .new of a client file sharing a listed file",
       [](const Client& c) { c.plant_hard_link(c.install / "Wow.exe.new", c.install / "Data/keep.dat"); }},
      {"a .new of a client file sharing a file outside",
       [](const Client& c) { c.plant_hard_link(c.install / "Wow.exe.new", c.outside / "victim.bin"); }},
      {"a partial download sharing a listed file",
       [](const Client& c) {
         c.plant_hard_link(c.install / ".staging" / (c.sha_of("Wow.exe") + ".part"), c.install / "Data/keep.dat");
       }},
      {"a partial download sharing a file outside",
       [](const Client& c) {
         c.plant_hard_link(c.install / ".staging" / (c.sha_of("Wow.exe") + ".part"), c.outside / "short.bin");
       }},
      {"the realm list's .new sharing a listed file",
       [](const Client& c) { c.plant_hard_link(c.install / "realmlist.wtf.new", c.install / "Data/keep.dat"); }},
      {"the state's temporary sharing a file outside",
       [](const Client& c) { c.plant_hard_link(c.root / "data" / "state.json.tmp", c.outside / "victim.bin"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Client client;
    c.plant(client);
    const auto outside_before = test::folder_listing(client.outside);

    auto report = client.pass(client.two);
    EXPECT_EQ(test::folder_listing(client.outside), outside_before) << "the outside folder changed";
    // Every hard-link case must succeed and leave release 2 with one name per file.
    EXPECT_TRUE(report) << patch_error_text(report.error());
    if (report) client.expect_release_two_in_place();
  }
}

// A pipe wherever the pass reads or writes never holds it: it is not opened at all, and counts as
// a file that is not there (or not the listed one).
TEST(PlantedPipes, APipeNeverHoldsThePass) {
  if (test::on_windows()) GTEST_SKIP() << "Windows file systems hold no pipes";
  struct Case {
    std::string_view doc;
    std::function<fs::path(const Client&)> where;
  };
  // Pipes go at files the pass reads (the realm list, a listed empty file), at its temporaries,
  // and at staged and partial download names.
  const Case cases[] = {
      {"the realm list", [](const Client& c) { return c.install / "realmlist.wtf"; }},
      {"the realm list's .new", [](const Client& c) { return c.install / "realmlist.wtf.new"; }},
      {"a listed empty file", [](const Client& c) { return c.install / "Data/empty.txt"; }},
      {"a .new of a client file", [](const Client& c) { return c.install / "Wow.exe.new"; }},
      {"a partial download", [](const Client& c) { return c.install / ".staging" / (c.sha_of("Wow.exe") + ".part"); }},
      {"a staged file", [](const Client& c) { return c.install / ".staging" / c.sha_of("Wow.exe"); }},
      {"the state's temporary", [](const Client& c) { return c.root / "data" / "state.json.tmp"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Client client;
    const fs::path fifo = c.where(client);
    // Anything already at the path is removed first, since mkfifo fails on an existing name.
    fs::remove(fifo);
    fs::create_directories(fifo.parent_path());
    const auto made = test::run_command({"mkfifo", fifo.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;

    Result<SyncReport> report = std::unexpected(PatchError(GeneralError{"not run", std::nullopt}));
    EXPECT_TRUE(test::finishes_unaided([&] { report = client.pass(client.two); }, fifo)) << "the pass blocked";
    EXPECT_TRUE(report) << patch_error_text(report.error());
    if (report) client.expect_release_two_in_place();
  }
}

// ---- the open-folder road ----

TEST(InstallFolder, FindsEveryFileWhateverTheOrderAndHowManyFolders) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) {
    // 60 files are spread over 40 folders, d0 to d39, and each path mixes a backslash with
    // slashes. File i holds i+1 bytes: for i=45 the path is Data/d5\deep/f45.bin, rfind('f') finds
    // f45, stoul reads 45 and stops at the dot, so the size must be 46.
    const std::string rel = "Data/d" + std::to_string(i % 40) + "\\deep/f" + std::to_string(i) + ".bin";
    write_file(dir / "install" / "Data" / ("d" + std::to_string(i % 40)) / "deep" / ("f" + std::to_string(i) + ".bin"),
               std::string(static_cast<std::size_t>(i) + 1, 'x'));
    paths.push_back(rel);
  }
  InstallFolder install(dir / "install");
  std::mt19937 rng(3);
  // Three shuffles with a fixed seed look the files up in different orders, so many lookups go
  // through folders already visited.
  for (int round = 0; round < 3; ++round) {
    std::shuffle(paths.begin(), paths.end(), rng);
    for (const std::string& rel : paths) {
      auto at = install.locate(rel);
      ASSERT_TRUE(at) << rel << ": " << at.error().text();
      auto meta = at->folder.meta(at->name);
      ASSERT_TRUE(meta) << rel;
      EXPECT_EQ(meta->size, std::stoul(rel.substr(rel.rfind('f') + 1)) + 1) << rel;
    }
  }
}

TEST(InstallFolder, RefusesPathsThatNameNoEntryInside) {
  TempDir dir;
  fs::create_directories(dir / "install" / "Data");
  InstallFolder install(dir / "install");
  // Each empty, trailing-separator, dot or dot-dot path must be InvalidInput. The final listing
  // proves locate_creating created nothing beyond Data/.
  for (std::string_view rel : {"", "Data/", "Data/.", "Data\\", ".", "a/../x", "../x", "Data/.."}) {
    SCOPED_TRACE(rel);
    auto at = install.locate_creating(rel);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().kind(), IoKind::InvalidInput) << at.error().text();
  }
  EXPECT_EQ(test::folder_listing(dir / "install"), (std::map<std::string, std::string>{{"Data/", ""}}));
}

TEST(InstallFolder, AMissingInstallFolderIsMadeOnlyWhenAsked) {
  TempDir dir;
  InstallFolder install(dir / "install");
  // locate reports not-found without creating the root. locate_creating makes the root and every
  // folder on the way, and returns the last component as the name.
  auto missing = install.locate("Data/x.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_FALSE(fs::exists(dir / "install"));
  auto made = install.locate_creating("Data/enUS/x.bin");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->name, "x.bin");
  EXPECT_TRUE(fs::is_directory(dir / "install" / "Data" / "enUS"));
}

TEST(InstallFolder, AFolderMovedAsideIsNotReadThroughAKeptHandle) {
  TempDir dir;
  write_file(dir / "install" / "Old" / "x.bin", "x");
  InstallFolder install(dir / "install");
  ASSERT_TRUE(capture_file_state(install, "Old/x.bin", "sha"));
  // Old is moved to Old.bak, and x.bin sits inside the moved folder.
  auto moved = delete_with_backup(install, "Old");
  ASSERT_TRUE(moved) << patch_error_text(moved.error());
  ASSERT_TRUE(moved->bak);
  EXPECT_TRUE(fs::exists(dir / "install" / "Old.bak" / "x.bin"));
  // The file is gone from where the manifest names it.
  auto captured = capture_file_state(install, "Old/x.bin", "sha");
  ASSERT_FALSE(captured);
  EXPECT_TRUE(captured.error().is<patch_error::Io>());
}

TEST(InstallFolder, TheInstallFolderItselfMayBeALink) {
  if (const auto why = test::why_no_symlinks()) GTEST_SKIP() << *why;
  TempDir dir;
  write_file(dir / "real" / "Data" / "x.bin", "123");
  // A link used as the install root itself is followed, and the 3-byte file is captured through
  // it. A link further in, on the way to a file, is refused by name.
  fs::create_symlink(dir / "real", dir / "install");
  InstallFolder install(dir / "install");
  auto state = capture_file_state(install, "Data/x.bin", "sha");
  ASSERT_TRUE(state) << patch_error_text(state.error());
  EXPECT_EQ(state->size, 3u);
  auto link_on_the_way = [&] {
    fs::create_symlink(dir / "real" / "Data", dir / "real" / "Linked");
    return capture_file_state(install, "Linked/x.bin", "sha");
  }();
  ASSERT_FALSE(link_on_the_way);
  EXPECT_EQ(patch_error_text(link_on_the_way.error()), "io error: refusing to follow the link `Linked`");
}

}  // namespace
}  // namespace orvane
