#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_reader.hpp"
#include "orvane/engine/bootstrap.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::MemoryReader;
using test::read_file;
using test::TempDir;
using test::write_file;

struct Report {
  BootstrapPhase phase;
  std::uint64_t done;
  std::uint64_t total;
};

// Runs a shell script; fixtures are made by the real tar and zstd.
void sh(const std::string& script) {
  auto result = test::run_command({"sh", "-ec", script});
  if (result.exit_code != 0) throw std::runtime_error("fixture script failed: " + script + "\n" + result.output);
}

std::string q(const fs::path& path) { return "'" + path.string() + "'"; }

// A shell word that gives `text` unchanged, even under Wine, whose tool service maps words that
// look like drive paths ("C:/...") to Linux paths: the colon reaches the shell as an escape.
std::string literal_word(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ':') {
      escaped += "\\072";
    } else if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\'') {
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return "\"$(printf '%b' '" + escaped + "')\"";
}

std::size_t entry_count(const fs::path& tar) {
  auto listed = test::run_command({"tar", "-tf", tar.string()});
  if (listed.exit_code != 0) throw std::runtime_error(listed.output);
  return static_cast<std::size_t>(std::count(listed.output.begin(), listed.output.end(), '\n'));
}

struct Unpacked {
  Result<void> result;
  std::vector<Report> reports;
};

Unpacked unpack(std::string archive, std::uint64_t total, const fs::path& install,
                std::string_view sentinel = "Wow.exe", std::size_t step = 1 << 20) {
  std::vector<Report> reports;
  BootstrapProgressFn progress = [&](BootstrapPhase phase, std::uint64_t done, std::uint64_t total_) {
    reports.push_back({phase, done, total_});
  };
  auto result =
      unpack_archive(std::make_unique<MemoryReader>(std::move(archive), step), total, install, sentinel, progress);
  return {std::move(result), std::move(reports)};
}

// A small client: folders, an empty file, a file larger than the input buffer, one that
// decompresses to far more than it takes in, a hard link, a relative symlink (where the suites
// can check one), a name outside ASCII, and fixed modification times.
void make_client(const fs::path& src) {
  fs::create_directories(src / "Data" / "enUS");
  fs::create_directories(src / "Empty");
  write_file(src / "Wow.exe", "MZ the game");
  write_file(src / "Data" / "common.MPQ", test::random_content(700'000, 1));
  write_file(src / "Data" / "enUS" / "locale.MPQ", test::random_content(3'000, 2));
  write_file(src / "Data" / "empty.txt", "");
  write_file(src / "Data" / "zeros.bin", std::string(5 << 20, '\0'));
  write_file(src / "Data" / native_path("caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac.txt"), "utf-8 name");
  sh("cd " + q(src) + " && ln Wow.exe WowCopy.exe");
  if (!test::why_no_symlinks()) sh("cd " + q(src) + " && ln -s common.MPQ Data/link.MPQ");
  sh("find " + q(src) + " -exec touch -h -d '2021-03-04 05:06:07' {} +");
}

TEST(UnpackArchive, ExtractsAClientPackedByTheStandardTools) {
  struct Case {
    const char* doc;
    const char* tar_options;
  };
  const Case cases[] = {{"gnu format", ""}, {"pax format", "--format=pax"}, {"ustar format", "--format=ustar"}};
  for (const Case& c : cases) {
    TempDir dir;
    make_client(dir / "src");
    sh("tar " + std::string(c.tar_options) + " -cf " + q(dir / "a.tar") + " -C " + q(dir / "src") +
       " . && zstd -q -19 " + q(dir / "a.tar") + " -o " + q(dir / "a.tar.zst"));
    const std::string archive = read_file(dir / "a.tar.zst");
    const fs::path install = dir / "install";
    fs::create_directories(install);

    auto [result, reports] = unpack(archive, archive.size(), install);
    ASSERT_TRUE(result.has_value()) << c.doc << ": " << patch_error_text(result.error());
    EXPECT_EQ(test::tree_contents(install), test::tree_contents(dir / "src")) << c.doc;
    if (!test::why_no_symlinks()) {
      EXPECT_TRUE(fs::is_symlink(install / "Data" / "link.MPQ")) << c.doc;
      EXPECT_EQ(fs::read_symlink(install / "Data" / "link.MPQ"), "common.MPQ") << c.doc;
    }
    EXPECT_TRUE(fs::is_directory(install / "Empty")) << c.doc;
    EXPECT_EQ(test::hard_link_count(install / "Wow.exe"), 2u) << c.doc;
    for (const char* rel : {"Wow.exe", "Data/common.MPQ", "Data/enUS", "Empty"}) {
      EXPECT_EQ(fs::last_write_time(install / rel), fs::last_write_time(dir / "src" / rel)) << c.doc << " " << rel;
    }

    ASSERT_EQ(reports.size(), entry_count(dir / "a.tar")) << c.doc;
    std::uint64_t last = 0;
    for (const Report& r : reports) {
      EXPECT_EQ(r.phase, BootstrapPhase::Unpack);
      EXPECT_EQ(r.total, archive.size());
      EXPECT_GE(r.done, last);
      EXPECT_LE(r.done, r.total);
      last = r.done;
    }
    EXPECT_GT(reports.front().done, 0u) << c.doc;
  }
}

TEST(UnpackArchive, CapsUnpackProgressAtTheTotal) {
  TempDir dir;
  make_client(dir / "src");
  sh("tar -cf - -C " + q(dir / "src") + " . | zstd -q -o " + q(dir / "a.tar.zst"));
  const std::string archive = read_file(dir / "a.tar.zst");
  auto [result, reports] = unpack(archive, 100, dir / "install");
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  ASSERT_FALSE(reports.empty());
  for (const Report& r : reports) {
    EXPECT_EQ(r.done, 100u);
    EXPECT_EQ(r.total, 100u);
  }
}

TEST(UnpackArchive, OverwritesWhatIsAlreadyInTheInstallFolder) {
  TempDir dir;
  make_client(dir / "src");
  sh("tar -cf - -C " + q(dir / "src") + " . | zstd -q -o " + q(dir / "a.tar.zst"));
  const fs::path install = dir / "install";
  write_file(install / "Wow.exe", "an older and longer game executable");
  write_file(install / "Data" / "common.MPQ", "stale");
  write_file(install / "Unrelated.txt", "kept");
  // A file written by an earlier attempt whose content was then changed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, install);
    ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
    EXPECT_EQ(read_file(install / "Wow.exe"), "MZ the game");
    EXPECT_EQ(read_file(install / "Data" / "common.MPQ"), test::random_content(700'000, 1));
    EXPECT_EQ(read_file(install / "Unrelated.txt"), "kept");
    write_file(install / "Data" / "enUS" / "locale.MPQ", "damaged");
  }
}

TEST(UnpackArchive, ReadsConcatenatedFramesAsOneStream) {
  TempDir dir;
  make_client(dir / "src");
  // The tar stream cut at an odd place, each half its own frame, plus an empty frame.
  sh("cd " + q(dir.path()) +
     " && tar -cf a.tar -C src . && head -c 300001 a.tar > one && tail -c +300002 a.tar > two"
     " && : > none && zstd -q one && zstd -q none && zstd -q two && cat one.zst none.zst two.zst > a.tar.zst");
  for (std::size_t step : {std::size_t{1} << 20, std::size_t{777}}) {
    TempDir install;
    auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, install.path(), "Wow.exe", step);
    ASSERT_TRUE(result.has_value()) << step << ": " << patch_error_text(result.error());
    EXPECT_EQ(test::tree_contents(install.path()), test::tree_contents(dir / "src")) << step;
  }
}

TEST(UnpackArchive, FailsOnABrokenStream) {
  TempDir dir;
  make_client(dir / "src");
  sh("cd " + q(dir.path()) +
     " && tar -cf a.tar -C src . && head -c 300001 a.tar > one && tail -c +300002 a.tar > two"
     " && zstd -q one && zstd -q two && cat one.zst two.zst > a.tar.zst");
  const std::string whole = read_file(dir / "a.tar.zst");
  const std::size_t first_frame = fs::file_size(dir / "one.zst");

  std::string bad_magic = whole;
  bad_magic[0] = 'X';
  std::string bad_second_magic = whole;
  bad_second_magic[first_frame + 1] ^= 0x55;

  struct Case {
    const char* doc;
    std::string archive;
    IoKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"cut inside the first frame", whole.substr(0, first_frame / 2), IoKind::UnexpectedEof,
       "io error: incomplete frame"},
      {"cut inside the second frame", whole.substr(0, first_frame + 100), IoKind::UnexpectedEof,
       "io error: incomplete frame"},
      {"cut right after the frame header", whole.substr(0, 8), IoKind::UnexpectedEof, "io error: incomplete frame"},
      {"not a zstd frame", bad_magic, IoKind::Other, "io error: Unknown frame descriptor"},
      {"second frame not a zstd frame", bad_second_magic, IoKind::Other, "io error: Unknown frame descriptor"},
  };
  for (const Case& c : cases) {
    TempDir out;
    auto [result, reports] = unpack(c.archive, 1 << 30, out.path());
    ASSERT_FALSE(result.has_value()) << c.doc;
    const auto* io = result.error().get<patch_error::Io>();
    ASSERT_NE(io, nullptr) << c.doc << ": " << patch_error_text(result.error());
    EXPECT_EQ(io->error.kind(), c.kind) << c.doc;
    EXPECT_EQ(patch_error_text(result.error()), c.text) << c.doc;
  }
}

TEST(UnpackArchive, FailsOnAnArchiveThatIsNotTar) {
  TempDir dir;
  write_file(dir / "notes.txt", std::string(4096, 'x'));
  sh("zstd -q " + q(dir / "notes.txt") + " -o " + q(dir / "notes.zst"));
  auto [result, reports] = unpack(read_file(dir / "notes.zst"), 1 << 30, dir / "install");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<patch_error::Io>()) << patch_error_text(result.error());
  EXPECT_TRUE(reports.empty());
}

TEST(UnpackArchive, SkipsEntriesWithAParentStepAndStillReportsThem) {
  TempDir dir;
  write_file(dir / "src" / "Wow.exe", "game");
  write_file(dir / "src" / "sub" / "inner.txt", "inner");
  write_file(dir / "src" / "escape.txt", "escaped");
  sh("cd " + q(dir / "src") +
     " && mkfifo pipe && tar -P -cf ../a.tar Wow.exe pipe"
     " --transform 's,^pipe$,Data/pipe,' && tar -P -rf ../a.tar escape.txt --transform 's,^,../,'"
     " && tar -P -rf ../a.tar sub/inner.txt --transform 's,^sub/,Data/../,'"
     " && tar -P -rf ../a.tar escape.txt --transform 's,^,Data/../../,' && zstd -q ../a.tar"
     // Wine would block opening the fifo to remove it with the folder.
     " && rm pipe");
  const fs::path install = dir / "root" / "install";
  fs::create_directories(install);

  auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, install);
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  EXPECT_EQ(reports.size(), 5u);
  EXPECT_EQ(test::tree_contents(dir / "root"),
            (std::vector<std::pair<std::string, std::string>>{{"install/Wow.exe", "game"}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(install / "Data" / "pipe")));
}

TEST(UnpackArchive, DropsLeadingRootParts) {
  TempDir dir;
  const fs::path outside = dir / "outside" / "Wow.exe";
  write_file(outside, "from the archive");
  write_file(dir / "drive.txt", "drive");
  sh("tar -P -cf " + q(dir / "a.tar") + " " + q(outside) + " && tar -P -rf " + q(dir / "a.tar") +
     " --transform 's,^,//,' " + q(outside) + " && tar -P -rf " + q(dir / "a.tar") + " -C " + q(dir.path()) +
     " --transform 's,^,C:/,' drive.txt && zstd -q " + q(dir / "a.tar"));
  write_file(outside, "left alone");
  const fs::path install = dir / "install";
  fs::create_directories(install);

  const std::string rel = outside.relative_path().string();
  auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, install, rel);
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_EQ(read_file(install / rel), "from the archive");
  EXPECT_EQ(read_file(install / "drive.txt"), "drive");
  EXPECT_EQ(read_file(outside), "left alone");
}

// A link out of the install folder would let a later entry, or the next sync's writes, land
// outside it: the link entry itself is refused, before anything is written for it.
TEST(UnpackArchive, RefusesASymlinkThatPointsOutOfTheInstallFolder) {
  struct Link {
    const char* name;
    const char* target;  // {out}: the outside folder, absolute
  };
  struct Case {
    const char* doc;
    std::vector<Link> links;  // archived in this order; the last one is refused
    const char* refused;
  };
  const Case cases[] = {
      {"absolute link to a folder", {{"Data", "{out}"}}, "Data"},
      {"absolute link to a file", {{"realmlist.wtf.new", "{out}/realmlist.wtf"}}, "realmlist.wtf.new"},
      {"relative link climbing out", {{"Data", "../outside"}}, "Data"},
      {"climbing out from deeper", {{"Data/enUS/link", "../../../outside"}}, "Data/enUS/link"},
      {"climbing through a link inside", {{"Data/up", ".."}, {"escape", "Data/up/../outside"}}, "escape"},
      {"drive-rooted target", {{"Data", "C:/outside"}}, "Data"},
      {"empty climb then absolute", {{"Data", "//outside"}}, "Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    TempDir dir;
    const fs::path outside = dir / "root" / "outside";
    write_file(outside / "realmlist.wtf", "set realmlist elsewhere\n");
    write_file(outside / "Data" / "common.MPQ", "not the game's");
    const fs::path src = dir / "src";
    write_file(src / "Wow.exe", "game");
    std::string names = "Wow.exe";
    for (const Link& link : c.links) {
      std::string target = link.target;
      if (target.starts_with("{out}")) target = outside.string() + target.substr(5);
      fs::create_directories((src / link.name).parent_path());
      // Made by the Linux side, so that under Wine too the archive holds the link as written.
      sh("cd " + q(src) + " && ln -s " + literal_word(target) + " " + link.name);
      names += std::string(" ") + link.name;
    }
    // Entries meant to be written through the link once it exists.
    sh("cd " + q(src) + " && tar -cf ../a.tar " + names + " && mkdir -p ../more/" + c.refused +
       " && echo pwned > ../more/" + c.refused + "/pwned.txt && tar -rf ../a.tar -C ../more . && zstd -q ../a.tar");
    const fs::path install = dir / "root" / "install";
    fs::create_directories(install);
    const auto outside_before = test::folder_listing(outside);

    auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, install);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<patch_error::Io>()) << patch_error_text(result.error());
    EXPECT_NE(patch_error_text(result.error()).find("points outside the install folder"), std::string::npos)
        << patch_error_text(result.error());
    EXPECT_EQ(test::folder_listing(outside), outside_before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / c.refused)));
    EXPECT_EQ(read_file(install / "Wow.exe"), "game");
  }
}

// A hard link gives what it names a second name. Where that is a symbolic link judged to stay
// inside from its own folder, the second name may stand at another depth, where the same text
// points out: the hard link is refused like an escaping symlink, and nothing is written for it.
TEST(UnpackArchive, RefusesAHardLinkToASymlink) {
  if (const auto why = test::why_no_symlinks()) GTEST_SKIP() << *why;
  // Every case's install folder lies as deep as this one. A link this many folders deep may climb
  // as many steps: from the top of the install folder, that reaches the root of the system.
  const TempDir sample;
  const fs::path steps = (sample / "root" / "install").relative_path();
  const auto depth = static_cast<std::size_t>(std::distance(steps.begin(), steps.end()));
  std::string deep;
  std::string climb;
  for (std::size_t i = 0; i < depth; ++i) {
    deep += "d/";
    climb += "../";
  }
  struct Case {
    std::string doc;
    std::string pack;        // run in the archive's source folder; writes ../a.tar
    std::string refused;     // the hard link entry
    std::string plant_link;  // a link already in the install folder, "" for none
  };
  const Case cases[] = {
      {"a symlink named again one level up",
       "mkdir s && ln -s ../victim s/l && ln -P s/l Cache && tar -cf ../a.tar Wow.exe s Cache", "Cache", ""},
      {"a heal-state file named onto /dev/zero",
       "mkdir -p " + deep + " && ln -s " + climb + "dev/zero " + deep + "l && ln -P " + deep +
           "l kyv-heal-state.json && tar -cf ../a.tar Wow.exe d kyv-heal-state.json",
       "kyv-heal-state.json", ""},
      {"a symlink already in the install folder",
       "mkdir s && ln -s ../victim s/l && ln -P s/l Cache && tar -cf ../a.tar Wow.exe s/l Cache && "
       "tar --delete -f ../a.tar s/l",
       "Cache", "s/l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    TempDir run;
    const fs::path install = run / "root" / "install";
    const fs::path victim = run / "root" / "victim";
    write_file(victim / "WDB" / "cache.wdb", "the user's");
    const fs::path src = run / "src";
    write_file(src / "Wow.exe", "game");
    sh("cd " + q(src) + " && " + c.pack + " && zstd -q ../a.tar");
    fs::create_directories(install);
    if (!c.plant_link.empty()) {
      fs::create_directories((install / c.plant_link).parent_path());
      fs::create_symlink("../victim", install / c.plant_link);
    }
    const auto victim_before = test::folder_listing(victim);

    auto [result, reports] = unpack(read_file(run / "a.tar.zst"), 1 << 30, install);
    EXPECT_FALSE(result.has_value());
    if (!result) {
      EXPECT_TRUE(result.error().is<patch_error::Io>()) << patch_error_text(result.error());
      EXPECT_EQ(patch_error_text(result.error()).rfind("io error: refusing hard link '" + c.refused + "'", 0), 0u)
          << patch_error_text(result.error());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / c.refused)));
    EXPECT_EQ(test::folder_listing(victim), victim_before);
    EXPECT_EQ(read_file(install / "Wow.exe"), "game");
  }
}

// Entry names that the client's platform cannot hold are skipped, nothing written for them: on
// Windows a colon step sends a path to another drive's current folder ("Data/C:/x") or to the
// device namespace, a trailing dot or space lands on the file of the shorter name, a device name
// writes to the device.
TEST(UnpackArchive, SkipsEntriesNamedAsTheClientCannotHold) {
  TempDir dir;
  const fs::path src = dir / "src";
  write_file(src / "Wow.exe", "game");
  write_file(src / "Data" / "ok.txt", "ok");
  const char* const names[] = {
      "Data/C:/planted.txt",
      "\\\\?\\C:\\planted.txt",
      "C:planted.txt",
      "Wow.exe ",
      "Wow.exe.",
      "Data./x.txt",
      "Data/AUX",
      "nul.txt",
      "CON",
      "realmlist.wtf.",
      "Data/a:stream",
      "Data/x|y",
      "Data/q?.txt",
  };
  // Made by the Linux side, so that the archive holds each name exactly as written.
  std::string script = "cd " + q(src);
  for (const char* name : names) {
    script += " && mkdir -p \"$(dirname " + literal_word(name) + ")\" && printf planted > " + literal_word(name);
  }
  sh(script + " && tar -cf ../a.tar . && zstd -q ../a.tar");
  const fs::path install = dir / "install";
  fs::create_directories(install);

  auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, install);
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  // A drive that leads the whole name is dropped, as ever, and the rest lands inside.
  EXPECT_EQ(test::tree_contents(install), (std::vector<std::pair<std::string, std::string>>{
                                              {"Data/ok.txt", "ok"}, {"Wow.exe", "game"}, {"planted.txt", "planted"}}));
  // Nothing reached the process's current folder, or a drive's.
  for (const char* elsewhere : {"C:planted.txt", "C:\\planted.txt"}) {
    EXPECT_FALSE(fs::exists(native_path(elsewhere))) << elsewhere;
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "planted.txt"));
}

TEST(UnpackArchive, KeepsSymlinksThatStayInside) {
  if (const auto why = test::why_no_symlinks()) GTEST_SKIP() << *why;
  TempDir dir;
  const fs::path src = dir / "src";
  write_file(src / "Wow.exe", "game");
  write_file(src / "Data" / "enUS" / "locale.MPQ", "locale");
  const std::pair<const char*, const char*> links[] = {
      {"Data/enUS/game.exe", "../../Wow.exe"},
      {"Data/here", "."},
      {"Data/top", ".."},
      {"Data/locale.MPQ", "./enUS//locale.MPQ"},
      {"Data/missing", "not-yet-there"},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, src / name);
  sh("tar -cf - -C " + q(src) + " . | zstd -q -o " + q(dir / "a.tar.zst"));
  const fs::path install = dir / "install";

  auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, install);
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  for (const auto& [name, target] : links) {
    ASSERT_TRUE(fs::is_symlink(install / name)) << name;
    EXPECT_EQ(fs::read_symlink(install / name), target) << name;
  }
  EXPECT_EQ(read_file(install / "Data" / "enUS" / "game.exe"), "game");
}

TEST(UnpackArchive, ReportsAMissingSentinelAfterExtractingEverything) {
  TempDir dir;
  write_file(dir / "src" / "Data" / "common.MPQ", "data");
  fs::create_directories(dir / "src" / "Folder");
  sh("tar -cf - -C " + q(dir / "src") + " . | zstd -q -o " + q(dir / "a.tar.zst"));
  struct Case {
    const char* sentinel;
    bool ok;
  };
  const Case cases[] = {{"Wow.exe", false}, {"Data/common.MPQ", true}, {"Folder", true}, {"Data\\common.MPQ", true}};
  for (const Case& c : cases) {
    TempDir out;
    auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, out.path(), c.sentinel);
    EXPECT_EQ(read_file(out / "Data" / "common.MPQ"), "data") << c.sentinel;
    if (c.ok) {
      EXPECT_TRUE(result.has_value()) << c.sentinel << ": " << patch_error_text(result.error());
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.sentinel;
    EXPECT_TRUE(result.error().is<patch_error::Other>());
    EXPECT_EQ(patch_error_text(result.error()), "bootstrap unpacked but sentinel 'Wow.exe' is missing");
  }
}

// Nothing to unpack is an archive without entries, not an unrecognised format.
TEST(UnpackArchive, AnEmptyStreamUnpacksNothingAndEndsWithTheSentinelText) {
  TempDir dir;
  sh("cd " + q(dir.path()) + " && : > empty && zstd -q empty -o empty.zst && cat empty.zst empty.zst > two.zst");
  struct Case {
    const char* doc;
    std::string archive;
  };
  const Case cases[] = {
      {"no bytes at all", ""},
      {"one empty zstd frame", read_file(dir / "empty.zst")},
      {"two empty zstd frames", read_file(dir / "two.zst")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    TempDir install;
    auto [result, reports] = unpack(c.archive, c.archive.size(), install.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<patch_error::Other>()) << patch_error_text(result.error());
    EXPECT_EQ(patch_error_text(result.error()), "bootstrap unpacked but sentinel 'Wow.exe' is missing");
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(fs::is_empty(install.path()));
  }
}

TEST(UnpackArchive, NeverRestoresSetuidBits) {
  TempDir dir;
  write_file(dir / "src" / "Wow.exe", "game");
  write_file(dir / "src" / "tool", "#!/bin/sh\n");
  fs::permissions(dir / "src" / "Wow.exe", fs::perms::owner_all | fs::perms::set_uid | fs::perms::set_gid);
  fs::permissions(dir / "src" / "tool", fs::perms::owner_all | fs::perms::group_read);
  sh("tar -cf - -C " + q(dir / "src") + " . | zstd -q -o " + q(dir / "a.tar.zst"));
  auto [result, reports] = unpack(read_file(dir / "a.tar.zst"), 1 << 30, dir / "install");
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  const fs::perms perms = fs::status(dir / "install" / "Wow.exe").permissions();
  EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
}

}  // namespace
}  // namespace orvane
