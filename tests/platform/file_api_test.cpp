// The platform's file API: open files, folders reached through their handle, whole-file
// replacement and the native-path conversion.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane/platform/file.hpp"
#include "orvane/platform/folder.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/lock_file.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/reparse_point.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Tests the platform file layer from the outside: File reads, writes, length changes and copies on
// plain paths; Folder handles that take one-step names and refuse or replace links, shared files
// and pipes; replace_file writing a temporary sibling before moving it over the target; the folder
// lock; error text; and the conversions between text, native paths and the system's long form. The
// FolderWithLinks fixture builds an inside folder whose links point to an outside folder, and on
// teardown checks that the outside listing is unchanged, so every test using it also proves
// nothing was written through a link. Cases needing links skip or shorten themselves when
// test::why_no_symlinks gives a reason. The helper below views the characters of text as bytes
// without copying, so the span lives only as long as that text.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads until a read returns zero bytes or fails, appending each chunk; a failed read is recorded
// as a test failure and ends the loop with what was read so far, so callers compare partial text
// instead of stopping.
std::string read_rest(File& file) {
  std::string out;
  std::uint8_t buf[7];  // small, so that reads end mid-file
  for (;;) {
    auto n = file.read(buf);
    EXPECT_TRUE(n) << n.error().text();
    // Zero bytes means end of file; testing !n first keeps *n from being read from an error.
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// On failure the test is marked failed but a default-constructed Folder is returned, so fixtures
// and tests keep running instead of stopping at setup.
Folder open_folder(const fs::path& path) {
  auto folder = Folder::open(path);
  EXPECT_TRUE(folder) << folder.error().text();
  // Calling value_or on the moved result moves the Folder out rather than copying it.
  return std::move(folder).value_or(Folder());
}

// ---- File ----

TEST(File, ReadsFromAnOffsetToTheEnd) {
  TempDir dir;
  // An odd size: 100'003 = 7 × 14'286 + 1, so the last 7-byte read in read_rest returns a single
  // byte.
  const std::string content = test::random_content(100'003, 7);
  write_file(dir / "f.bin", content);
  // The start, one byte in, a point inside the last read window, exactly the end, and 2^40 far
  // beyond it; seeking past the end must succeed and then read nothing.
  for (const std::uint64_t offset :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{99'999}, std::uint64_t{100'003}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(offset);
    auto file = File::open_read(dir / "f.bin");
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->seek(offset));
    // For offset 99'999 this expects the last 4 bytes, fewer than one 7-byte buffer; for 100'003
    // and 2^40 it expects the empty string.
    EXPECT_EQ(read_rest(*file), offset < content.size() ? content.substr(offset) : "");
  }
  // Opening an absent file fails as not-found rather than as some other error.
  auto missing = File::open_read(dir / "absent.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(File, WriteModesCreateAndTruncateOnlyAsTheySay) {
  // Each row gives the mode, the file before opening, whether open_write should succeed, and the
  // file after "XY" is written at position 0 and the handle closed.
  struct Case {
    std::string_view doc;
    WriteMode mode;
    std::optional<std::string> before;  // nullopt: no file
    bool opens;
    std::string after;  // once "XY" is written at the start
  };
  // Only Existing refuses an absent file; Existing and Keep overwrite in place, so "abcdef"
  // becomes "XYcdef", while Truncate drops the old bytes first.
  const Case cases[] = {
      {"existing keeps the content", WriteMode::Existing, "abcdef", true, "XYcdef"},
      {"existing needs the file", WriteMode::Existing, std::nullopt, false, ""},
      {"keep keeps the content", WriteMode::Keep, "abcdef", true, "XYcdef"},
      {"keep creates", WriteMode::Keep, std::nullopt, true, "XY"},
      {"truncate empties", WriteMode::Truncate, "abcdef", true, "XY"},
      {"truncate creates", WriteMode::Truncate, std::nullopt, true, "XY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // A fresh TempDir per case, so no file from an earlier case is seen.
    TempDir dir;
    if (c.before) write_file(dir / "f.bin", *c.before);
    auto file = File::open_write(dir / "f.bin", c.mode);
    ASSERT_EQ(file.has_value(), c.opens);
    // A failed open must fail as not-found and must not have created the file on the way.
    if (!file) {
      EXPECT_TRUE(file.error().is_not_found()) << file.error().text();
      EXPECT_FALSE(fs::exists(dir / "f.bin"));
      continue;
    }
    ASSERT_TRUE(file->write_all(bytes("XY")));
    // close is asserted before the content is read back through the path, so a close error fails
    // the case.
    ASSERT_TRUE(file->close());
    EXPECT_EQ(read_file(dir / "f.bin"), c.after);
  }
}

TEST(File, SetLengthCutsOrExtendsWithoutMovingThePosition) {
  TempDir dir;
  write_file(dir / "part", "0123456789");
  auto file = File::open_write(dir / "part", WriteMode::Keep);
  ASSERT_TRUE(file) << file.error().text();
  // How a resumed download opens its partial file: cut to the offset, then write on from there.
  ASSERT_TRUE(file->set_length(4));
  // set_length leaves the position alone, so this seek is what puts the write right after the four
  // kept bytes: size 4 + 3 = 7.
  ASSERT_TRUE(file->seek(4));
  ASSERT_TRUE(file->write_all(bytes("abc")));
  // meta on the open handle already reflects the write: size 7, neither folder nor link.
  auto meta = file->meta();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 7u);
  EXPECT_FALSE(meta->is_directory);
  EXPECT_FALSE(meta->is_link);

  ASSERT_TRUE(file->set_length(12));  // extends with zeros; the next write still lands at 7
  // Written at position 7, the "!" lands between "0123abc" and the zeros that fill up to 12: 8
  // bytes of text plus 4 zero bytes.
  ASSERT_TRUE(file->write_all(bytes("!")));
  ASSERT_TRUE(file->flush_to_disk());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(read_file(dir / "part"), std::string("0123abc!") + std::string(4, '\0'));
}

TEST(File, CopyDataCopiesFromThePositionToTheEnd) {
  TempDir dir;
  // 3 MiB plus 5 bytes; with the 5-byte seek and the 5-byte header the destination ends up exactly
  // 3 MiB + 5 bytes long as well.
  const std::string content = test::random_content(3 * 1024 * 1024 + 5, 9);
  write_file(dir / "src", content);
  auto from = File::open_read(dir / "src");
  auto to = File::open_write(dir / "dst", WriteMode::Truncate);
  ASSERT_TRUE(from && to);
  // Copying starts at the source's current position, 5, and continues at the destination's
  // position, after "head:".
  ASSERT_TRUE(from->seek(5));
  ASSERT_TRUE(to->write_all(bytes("head:")));
  ASSERT_TRUE(copy_file_data(*from, *to));
  ASSERT_TRUE(to->close());
  EXPECT_EQ(read_file(dir / "dst"), "head:" + content.substr(5));
}

// ---- Folder: links at a name ----

// A folder holding, besides its own entries, a link to a file and a link to a folder outside it
// (where the system lets the suites make links; the cases about links skip elsewhere).
class FolderWithLinks : public ::testing::Test {
 protected:
  // Builds inside/file.bin, inside/sub and outside/victim.bin, then, only when links can be made,
  // three links inside: to the outside file, to the outside folder, and to a name that does not
  // exist.
  void SetUp() override {
    write_file(inside / "file.bin", "inside");
    fs::create_directories(inside / "sub");
    write_file(outside / "victim.bin", "outside");
    if (links) {
      fs::create_symlink(outside / "victim.bin", inside / "file-link");
      fs::create_symlink(outside, inside / "folder-link");
      fs::create_symlink(outside / "absent", inside / "dangling");
    }
    // The Folder is opened after the links exist; tests then reach entries only by name through
    // it.
    folder = open_folder(inside);
    // The outside listing is taken last, after every setup write, so TearDown compares against the
    // state each test starts from.
    before = test::folder_listing(outside);
  }
  // Runs after every test of the fixture, so any write, removal or rename that reached outside
  // through a link fails the test even when its own checks passed.
  void TearDown() override { EXPECT_EQ(test::folder_listing(outside), before) << "the outside folder changed"; }

  // True when why_no_symlinks gives no reason, that is, when links can be made here.
  const bool links = !test::why_no_symlinks();
  TempDir dir;
  // inside and outside are built from dir, which is declared above them; members initialise in
  // declaration order, so moving dir below them would use it unbuilt.
  fs::path inside = dir / "inside";
  fs::path outside = dir / "outside";
  Folder folder;
  std::map<std::string, std::string> before;
};

TEST_F(FolderWithLinks, MetaDescribesTheEntryItself) {
  struct Case {
    std::string_view name;
    bool is_link;
    bool is_directory;
  };
  // folder-link is expected as a link that is not a directory, so meta describes the link itself,
  // not the outside folder it names; the dangling link succeeds for the same reason.
  for (const Case c : {Case{"file.bin", false, false}, Case{"sub", false, true}, Case{"file-link", true, false},
                       Case{"folder-link", true, false}, Case{"dangling", true, false}}) {
    SCOPED_TRACE(c.name);
    // Link rows are skipped when SetUp made no links.
    if (c.is_link && !links) continue;
    auto meta = folder.meta(c.name);
    ASSERT_TRUE(meta) << meta.error().text();
    EXPECT_EQ(meta->is_link, c.is_link);
    EXPECT_EQ(meta->is_directory, c.is_directory);
  }
  // 6 is the length of "inside".
  EXPECT_EQ(folder.meta("file.bin")->size, 6u);
  // write_ticks through the folder must equal those from the path-based file_meta for the same
  // file.
  EXPECT_EQ(folder.meta("file.bin")->write_ticks, file_meta(inside / "file.bin")->write_ticks);
  auto missing = folder.meta("absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(FolderWithLinks, ReadingAndEnteringRefuseLinks) {
  if (!links) GTEST_SKIP() << *test::why_no_symlinks();
  // Reading through a link is refused with a link-refusal error and this exact message, both for a
  // link to a real file and for a dangling one.
  for (std::string_view name : {"file-link", "dangling"}) {
    auto file = folder.open_read(name);
    ASSERT_FALSE(file) << name;
    EXPECT_TRUE(is_link_refusal(file.error())) << file.error().text();
    EXPECT_EQ(file.error().text(), "refusing to follow the link `" + std::string(name) + "`");
  }
  // With or without create the folder link gives the same refusal.
  for (const bool create : {false, true}) {
    auto sub = folder.open_folder("folder-link", create);
    ASSERT_FALSE(sub);
    EXPECT_TRUE(is_link_refusal(sub.error())) << sub.error().text();
  }
  // A file where a folder is expected reads as a missing folder, as for a path.
  auto not_folder = folder.open_folder("file.bin", false);
  ASSERT_FALSE(not_folder);
  EXPECT_TRUE(not_folder.error().is_not_found()) << not_folder.error().text();

  // With create set a new sub-folder is made, and the Folder it returns can create files in it at
  // once.
  auto made = folder.open_folder("new-sub", true);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(fs::is_directory(inside / "new-sub"));
  ASSERT_TRUE(made->open_write("x", WriteMode::Truncate));
  EXPECT_TRUE(fs::exists(inside / "new-sub" / "x"));
}

TEST_F(FolderWithLinks, WritingReplacesALinkWithAFile) {
  if (!links) GTEST_SKIP() << *test::why_no_symlinks();
  for (const WriteMode mode : {WriteMode::Keep, WriteMode::Truncate}) {
    for (std::string_view name : {"file-link", "folder-link", "dangling"}) {
      SCOPED_TRACE(name);
      // Each pass first recreates the link, since the previous pass left a plain file at the name.
      fs::remove(inside / name);
      fs::create_symlink(name == "folder-link" ? outside : outside / "victim.bin", inside / name);
      auto file = folder.open_write(name, mode);
      ASSERT_TRUE(file) << file.error().text();
      ASSERT_TRUE(file->write_all(bytes("new")));
      ASSERT_TRUE(file->close());
      // The name now holds a regular file with "new"; TearDown confirms victim.bin and the outside
      // folder kept their content.
      EXPECT_FALSE(fs::is_symlink(inside / name));
      EXPECT_EQ(read_file(inside / name), "new");
    }
  }
  // With Existing nothing may be created, so a link at the name is refused and left in place.
  fs::create_symlink(outside / "victim.bin", inside / "kept-link");
  auto existing = folder.open_write("kept-link", WriteMode::Existing);
  ASSERT_FALSE(existing);
  EXPECT_TRUE(is_link_refusal(existing.error()));
  EXPECT_TRUE(fs::is_symlink(inside / "kept-link"));
}

TEST_F(FolderWithLinks, RenameAndRemoveMoveTheLinkItself) {
  if (!links) GTEST_SKIP() << *test::why_no_symlinks();
  // rename moves the link entry itself: the new name is still a link.
  ASSERT_TRUE(folder.rename("file-link", folder, "moved-link"));
  EXPECT_TRUE(fs::is_symlink(inside / "moved-link"));
  // Onto a link: the link there is replaced, what it named is untouched.
  ASSERT_TRUE(folder.rename("file.bin", folder, "moved-link"));
  EXPECT_FALSE(fs::is_symlink(inside / "moved-link"));
  EXPECT_EQ(read_file(inside / "moved-link"), "inside");
  EXPECT_FALSE(fs::exists(inside / "file.bin"));

  const Folder sub = open_folder(inside / "sub");
  // The target can be another Folder handle; here the file moves into sub.
  ASSERT_TRUE(folder.rename("moved-link", sub, "there"));
  EXPECT_EQ(read_file(inside / "sub" / "there"), "inside");

  for (std::string_view name : {"folder-link", "dangling"}) {
    ASSERT_TRUE(folder.remove(name)) << name;
    // symlink_status is needed because exists on a path follows links and would report false for a
    // dangling link that was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside / name))) << name;
  }
  auto full = folder.remove("sub");
  EXPECT_FALSE(full);  // a folder goes only when it is empty
  // Emptying sub through its own handle, then removing it through the parent, succeeds.
  ASSERT_TRUE(sub.remove("there"));
  ASSERT_TRUE(folder.remove("sub"));
  EXPECT_FALSE(fs::exists(inside / "sub"));
  // Removing a name that is not there fails as not-found.
  auto missing = folder.remove("absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

// A tree goes whole, and the links in it go as themselves: what they point at stays (the
// fixture checks the outside folder).
TEST_F(FolderWithLinks, RemoveTreeDeletesEverythingBelowAndNeverFollowsALink) {
  write_file(inside / "tree" / "a.txt", "a");
  write_file(inside / "tree" / "sub" / "b.txt", "b");
  write_file(inside / "tree" / "sub" / "deeper" / "c.txt", "c");
  fs::create_directories(inside / "tree" / "empty");
  if (links) {
    fs::create_symlink(outside, inside / "tree" / "sub" / "folder-link");
    fs::create_symlink(outside / "victim.bin", inside / "tree" / "file-link");
  }
  // remove_tree handles a nested tree with an empty folder and links, each kind of link alone, a
  // plain file and an empty folder; after each, meta must report not-found.
  for (std::string_view name : {"tree", "folder-link", "file-link", "dangling", "file.bin", "sub"}) {
    SCOPED_TRACE(name);
    // Without links, every name holding "link" and the dangling entry were never made, so they are
    // skipped.
    if (!links && name.find("link") != std::string_view::npos) continue;
    if (!links && name == "dangling") continue;
    ASSERT_TRUE(folder.meta(name).has_value());
    auto removed = folder.remove_tree(name);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_TRUE(folder.meta(name).error().is_not_found());
  }
  // After these removals nothing is left in inside.
  EXPECT_TRUE(test::folder_listing(inside).empty());
  // A tree already removed reports not-found rather than success.
  auto missing = folder.remove_tree("tree");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().text();
  // The skip comes last so the checks above still run when links are missing.
  if (!links) GTEST_SKIP() << "the links of the tree were left out: " << *test::why_no_symlinks();
}

TEST_F(FolderWithLinks, ANameIsOneStep) {
  using namespace std::string_view_literals;
  // None is a single entry name: empty, the two dot names, a parent step, a separator, and a zero
  // byte; the sv literals keep that zero byte, which building a string_view from a plain literal
  // would cut off.
  for (std::string_view name : {""sv, "."sv, ".."sv, "../outside"sv, "sub/x"sv, "a\0b"sv}) {
    SCOPED_TRACE(name);
    auto meta = folder.meta(name);
    ASSERT_FALSE(meta);
    // Rejected as invalid input, not as not-found, even for "../outside", which names a real
    // folder.
    EXPECT_EQ(meta.error().kind(), IoKind::InvalidInput) << meta.error().text();
    // Each other operation refuses the same names.
    EXPECT_FALSE(folder.open_read(name));
    EXPECT_FALSE(folder.open_write(name, WriteMode::Truncate));
    EXPECT_FALSE(folder.open_folder(name, true));
    EXPECT_FALSE(folder.remove(name));
    EXPECT_FALSE(folder.rename("file.bin", folder, name));
  }
  // file.bin is unchanged, so the rename with a bad target did not move it.
  EXPECT_EQ(read_file(inside / "file.bin"), "inside");
}

// Where the suites cannot make a link (Wine), the decision that refuses one still runs: here it
// is handed what opening a reparse point as itself finds, attributes and tag, as Windows reports
// them.
TEST(ReparsePoint, TagsThatNameAnotherPlaceAreLinksAndOthersAreContent) {
  constexpr std::uint32_t kReparse = 0x400;    // FILE_ATTRIBUTE_REPARSE_POINT
  constexpr std::uint32_t kDirectory = 0x10;   // FILE_ATTRIBUTE_DIRECTORY
  constexpr std::uint32_t kArchive = 0x20;     // FILE_ATTRIBUTE_ARCHIVE
  constexpr std::uint32_t kRecall = 0x400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
  struct Case {
    std::string_view doc;
    std::uint32_t attributes;
    std::uint32_t tag;
    ReparseVerdict want;
  };
  // The verdict depends on both numbers: a link's tag without the reparse attribute counts as
  // Plain, and with the attribute the rows separate tags that name another place (Link) from tags
  // whose data belongs to the entry (Content).
  const Case cases[] = {
      {"a plain file", kArchive, 0, ReparseVerdict::Plain},
      {"a plain folder", kDirectory, 0, ReparseVerdict::Plain},
      {"a link's tag without the reparse attribute", kArchive, 0xA000000C, ReparseVerdict::Plain},
      {"symbolic link to a file", kReparse | kArchive, 0xA000000C, ReparseVerdict::Link},
      {"symbolic link to a folder", kReparse | kDirectory, 0xA000000C, ReparseVerdict::Link},
      {"junction or volume mount point", kReparse | kDirectory, 0xA0000003, ReparseVerdict::Link},
      {"WSL symbolic link", kReparse | kArchive, 0xA000001D, ReparseVerdict::Link},
      {"container link", kReparse | kArchive, 0xA0000027, ReparseVerdict::Link},
      {"deduplicated file", kReparse | kArchive, 0x80000013, ReparseVerdict::Content},
      {"OneDrive placeholder", kReparse | kArchive | kRecall, 0x9000001A, ReparseVerdict::Content},
      {"cloud placeholder of another provider", kReparse | kArchive | kRecall, 0x9000701A, ReparseVerdict::Content},
      {"compressed system file", kReparse | kArchive, 0x80000017, ReparseVerdict::Content},
      {"file moved to remote storage", kReparse | kArchive, 0xC0000004, ReparseVerdict::Content},
      {"app execution alias, which no filter opens", kReparse | kArchive, 0x8000001B, ReparseVerdict::Content},
  };
  // reparse_verdict takes only the two numbers, so no file or link is needed and this runs on
  // every system.
  for (const Case& c : cases) EXPECT_EQ(reparse_verdict(c.attributes, c.tag), c.want) << c.doc;
}

// ---- Folder: files that are not a file of their own ----

// A file that another name shares is never written through, and a pipe is never opened for
// writing nor waited on: each is replaced by a new file, or with Existing refused.
TEST(FolderGate, NeverWritesThroughASharedFileNorWaitsOnAPipe) {
  struct Case {
    std::string_view doc;
    bool pipe;
  };
  for (const Case c : {Case{"a file another name shares", false}, Case{"a pipe", true}}) {
    if (c.pipe && test::on_windows()) continue;  // Windows file systems hold no pipes
    // All four modes are tried, including Fresh, which the plain-path tests leave out.
    for (const WriteMode mode : {WriteMode::Keep, WriteMode::Truncate, WriteMode::Fresh, WriteMode::Existing}) {
      // The trace names the mode by its underlying integer.
      SCOPED_TRACE(std::string(c.doc) + ", mode " + std::to_string(static_cast<int>(mode)));
      TempDir dir;
      write_file(dir / "other.bin", "other");
      if (c.pipe) {
        // mkfifo makes a named pipe at entry; the other branch instead gives entry and other.bin
        // one shared file.
        const auto made = test::run_command({"mkfifo", (dir / "entry").string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
      } else {
        fs::create_hard_link(dir / "other.bin", dir / "entry");
      }
      const Folder folder = open_folder(dir.path());
      auto meta = folder.meta("entry");
      ASSERT_TRUE(meta) << meta.error().text();
      // meta flags only the pipe as special; for the shared file the link count of 2 counts both
      // names.
      EXPECT_EQ(meta->is_special, c.pipe);
      if (!c.pipe) {
        EXPECT_EQ(meta->link_count, 2u);
      }

      // Both results start as an error and are only overwritten inside the lambda.
      IoResult<File> file = std::unexpected(IoError::bare(IoKind::Other));
      IoResult<File> read = std::unexpected(IoError::bare(IoKind::Other));
      // The opens run inside finishes_unaided with the entry's path; a false result means an open
      // waited on the pipe, as the message below says.
      const bool unaided = test::finishes_unaided(
          [&] {
            // Reading is tried only on the pipe, before the write attempt.
            if (c.pipe) read = folder.open_read("entry");
            file = folder.open_write("entry", mode);
          },
          dir / "entry");
      EXPECT_TRUE(unaided) << "an open waited on the pipe";
      if (c.pipe) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), "refusing `entry`: it is not a regular file of its own");
      }
      // Existing never replaces, so it refuses with the same message and other.bin keeps "other".
      if (mode == WriteMode::Existing) {
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().text(), "refusing `entry`: it is not a regular file of its own");
        EXPECT_EQ(read_file(dir / "other.bin"), "other");
        continue;
      }
      // Other modes succeed by putting a new file at entry: it holds "new", other.bin is
      // untouched, and entry's link count is back to 1.
      ASSERT_TRUE(file) << file.error().text();
      ASSERT_TRUE(file->write_all(bytes("new")));
      ASSERT_TRUE(file->close());
      EXPECT_EQ(read_file(dir / "entry"), "new");
      EXPECT_EQ(read_file(dir / "other.bin"), "other");
      EXPECT_EQ(test::hard_link_count(dir / "entry"), 1u);
    }
  }
}

TEST(FolderGate, FreshMakesANewFileWhateverIsThereButAFolder) {
  TempDir dir;
  write_file(dir / "old.bin", "old content");
  fs::create_directories(dir / "sub");
  const Folder folder = open_folder(dir.path());
  // Fresh on an existing file and on an absent name both end with only "XY", so "old content" is
  // gone.
  for (std::string_view name : {"old.bin", "absent.bin"}) {
    SCOPED_TRACE(name);
    auto file = folder.open_write(name, WriteMode::Fresh);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_all(bytes("XY")));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(read_file(dir / name), "XY");
  }
  // A folder at the name is refused by Fresh, and the folder stays.
  EXPECT_FALSE(folder.open_write("sub", WriteMode::Fresh));
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

// ---- whole-file replacement ----

TEST_F(FolderWithLinks, ReplaceFileGoesThroughTheTemporarySibling) {
  for (const Durability durability : {Durability::Cached, Durability::OnDisk}) {
    // list.txt.new is the temporary sibling; after each call it must be gone.
    ASSERT_TRUE(replace_file(folder, "list.txt", "list.txt.new", "first\n", durability));
    EXPECT_EQ(read_file(inside / "list.txt"), "first\n");
    // A hard link to the old file keeps the old bytes: the file is replaced, not rewritten.
    fs::create_hard_link(inside / "list.txt", inside / "old-link");
    ASSERT_TRUE(replace_file(folder, "list.txt", "list.txt.new", "second\n", durability));
    EXPECT_EQ(read_file(inside / "list.txt"), "second\n");
    EXPECT_EQ(read_file(inside / "old-link"), "first\n");
    EXPECT_FALSE(fs::exists(inside / "list.txt.new"));
    // old-link is removed so the next durability pass starts with a single name.
    fs::remove(inside / "old-link");
  }
  // A link planted at the temporary name is replaced, and so is one at the target.
  if (!links) return;
  fs::create_symlink(outside / "victim.bin", inside / "file-link.new");
  // This form takes the target as a path and the temporary as a bare name beside it; both names
  // hold links here, both end as the plain file, and TearDown confirms victim.bin kept its
  // content.
  ASSERT_TRUE(replace_file(inside / "file-link", "file-link.new", "mine", Durability::OnDisk));
  EXPECT_FALSE(fs::is_symlink(inside / "file-link"));
  EXPECT_EQ(read_file(inside / "file-link"), "mine");
}

// The lock follows the folder, not the text that names it, and leaves nothing in it.
TEST(FolderLock, OneHolderPerFolderHoweverItIsNamedAndNothingIsCreated) {
  TempDir dir;
  fs::create_directories(dir / "install" / "Data");
  fs::create_directories(dir / "other");
  const Folder install = open_folder(dir / "install");
  // same reaches install through Data/.., a different text naming the same folder.
  const Folder same = open_folder(dir / "install" / "Data" / "..");
  const Folder other = open_folder(dir / "other");
  {
    // While first holds the lock, a second try on the same folder reports busy, and a different
    // folder locks independently.
    auto first = LockFile::try_lock(install);
    ASSERT_TRUE(first) << first.error().io.text();
    auto second = LockFile::try_lock(same);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().busy);
    EXPECT_TRUE(LockFile::try_lock(other).has_value());
  }
  // Once the block ends and first is gone, the same folder locks again.
  EXPECT_TRUE(LockFile::try_lock(same).has_value());
  // Data is install's only entry, so locking left no file there; the listing marks folders with a
  // trailing slash.
  EXPECT_EQ(test::folder_listing(dir / "install"), (std::map<std::string, std::string>{{"Data/", ""}}));
}

TEST(ReplaceFile, AFailedMoveLeavesTheCompleteTemporaryFile) {
  TempDir dir;
  // A non-empty folder stands where the file should go, so moving the temporary over it must fail.
  fs::create_directories(dir / "state.json" / "occupied");
  auto replaced = replace_file(dir / "state.json", "state.json.tmp", "{}", Durability::OnDisk);
  ASSERT_FALSE(replaced);
  // The temporary stays complete with "{}", and the folder is untouched.
  EXPECT_EQ(read_file(dir / "state.json.tmp"), "{}");
  EXPECT_TRUE(fs::is_directory(dir / "state.json"));

  // Without the parent folder the error is not-found.
  auto no_folder = replace_file(dir / "absent" / "state.json", "state.json.tmp", "{}", Durability::OnDisk);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is_not_found());
}

TEST(ReplaceFile, AContentMadeInPiecesIsMovedInOnlyWhenWhole) {
  TempDir dir;
  write_file(dir / "list.txt", "old");
  // The maker hands the content to the sink piece by piece, with an empty piece among them.
  const ContentMaker pieces = [](const ContentSink& sink) -> IoResult<void> {
    for (const std::string_view piece : {"one ", "", "two ", "three"}) ORVANE_TRY(sink(piece));
    return {};
  };
  ASSERT_TRUE(replace_file(dir / "list.txt", "list.txt.tmp", pieces, Durability::OnDisk));
  // The pieces joined: "one " + "" + "two " + "three".
  EXPECT_EQ(read_file(dir / "list.txt"), "one two three");
  EXPECT_FALSE(fs::exists(dir / "list.txt.tmp"));

  // A maker that stops with an error: that error, the old file in place, the part written kept.
  const ContentMaker failing = [](const ContentSink& sink) -> IoResult<void> {
    ORVANE_TRY(sink("half"));
    return std::unexpected(IoError::with_message(IoKind::Other, "no more pieces"));
  };
  auto failed = replace_file(dir / "list.txt", "list.txt.tmp", failing, Durability::OnDisk);
  ASSERT_FALSE(failed);
  // The maker's own error text comes back unchanged.
  EXPECT_EQ(failed.error().text(), "no more pieces");
  EXPECT_EQ(read_file(dir / "list.txt"), "one two three");
  // The temporary keeps "half", the one piece written before the failure.
  EXPECT_EQ(read_file(dir / "list.txt.tmp"), "half");
}

// ---- errors ----

// The system's own code: on Windows the POSIX ENOMEM reads as "The access code is invalid."
TEST(IoErrorText, OutOfMemoryIsNamedAsThisSystemNamesIt) {
  const IoError error = IoError::out_of_memory();
  // The error carries a system code, and its text, lowercased, must mention memory.
  ASSERT_TRUE(error.os_code().has_value());
  std::string text = error.text();
  // tolower takes the char as unsigned char, since a negative char value is undefined for it.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(text.find("memory"), std::string::npos) << error.text();
}

// ---- native paths ----

// Where paths are bytes they are the text's own bytes, whatever they hold; where they are wide
// (Windows) they are its UTF-16 form, each ill-formed sequence becoming one U+FFFD.
TEST(NativePath, TextAndPathAreTheSameCharacters) {
  // text is the input, wide the expected path where paths are wide, and wide_text what native_text
  // gives back from that wide path.
  struct Case {
    std::string_view text;
    std::wstring_view wide;
    std::string_view wide_text;
  };
  const Case cases[] = {
      {"C:\\Games\\Wow", L"C:\\Games\\Wow", "C:\\Games\\Wow"},
      {"Data/enUS/locale.MPQ", L"Data/enUS/locale.MPQ", "Data/enUS/locale.MPQ"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xae", L"caf\u00e9 \u65e5 \U0001F3AE",
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xae"},
      {"bad \xff\xfe bytes", L"bad \uFFFD\uFFFD bytes", "bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path path = native_path(c.text);
    // The branch is chosen at compile time by the character type of path.native(): wchar_t means a
    // wide system, any other means byte paths.
    const auto check = [&](const auto& native) {
      if constexpr (std::is_same_v<typename std::decay_t<decltype(native)>::value_type, wchar_t>) {
        EXPECT_TRUE(native == c.wide);
        EXPECT_EQ(native_text(path), c.wide_text);
      } else {
        // Byte paths hold the text's bytes as given, so every row, the last included, comes back
        // unchanged.
        EXPECT_EQ(native, c.text);
        EXPECT_EQ(native_text(path), c.text);
      }
    };
    check(path.native());
  }
}

// On Windows a fully qualified path takes the long form of what its plain form names; relative
// paths and paths in long or device form stay. Elsewhere every path stays as it is.
TEST(NativePath, TheSystemsFormIsTheLongFormOfFullyQualifiedPathsOnWindows) {
  // 3 + 120 + 1 + 120 + 1 + 60 = 305 characters, past the 260 its row names.
  const std::string deep = "C:\\" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\" + std::string(60, 'c');
  struct Case {
    std::string_view doc;
    std::string path;
    std::string windows;
  };
  // Fully qualified drive and share paths gain the long prefix, with separators made backslashes,
  // dot steps dropped and parent steps resolved no higher than the drive or share; long, device,
  // relative and POSIX forms and the empty path come back as given.
  const Case cases[] = {
      {"drive", "C:\\Games\\WoW", "\\\\?\\C:\\Games\\WoW"},
      {"drive in lower case", "d:\\Games", "\\\\?\\d:\\Games"},
      {"forward slashes", "C:/Games/WoW/Data", "\\\\?\\C:\\Games\\WoW\\Data"},
      {"mixed and repeated separators", "C:\\Games//WoW\\\\Data", "\\\\?\\C:\\Games\\WoW\\Data"},
      {"dot steps", "C:\\Games\\.\\WoW\\.\\Data", "\\\\?\\C:\\Games\\WoW\\Data"},
      {"a parent step takes the step before it away", "C:\\Games\\Old\\..\\WoW", "\\\\?\\C:\\Games\\WoW"},
      {"never above the drive", "C:\\..\\..\\WoW", "\\\\?\\C:\\WoW"},
      {"a trailing separator stays", "C:\\Games\\WoW\\", "\\\\?\\C:\\Games\\WoW\\"},
      {"the drive's root", "C:\\", "\\\\?\\C:\\"},
      {"outside every code page", "C:\\J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAE\\WoW",
       "\\\\?\\C:\\J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAE\\WoW"},
      {"longer than 260 characters", deep, "\\\\?\\" + deep},
      {"share", "\\\\server\\share\\Games\\WoW", "\\\\?\\UNC\\server\\share\\Games\\WoW"},
      {"share with forward slashes and dot steps", "//server/share/./Games/../WoW", "\\\\?\\UNC\\server\\share\\WoW"},
      {"never above the share", "\\\\server\\share\\..\\WoW", "\\\\?\\UNC\\server\\share\\WoW"},
      {"already long", "\\\\?\\C:\\Games\\.\\WoW", "\\\\?\\C:\\Games\\.\\WoW"},
      {"already long, a share", "\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"a device path", "\\\\.\\pipe\\orvane", "\\\\.\\pipe\\orvane"},
      {"relative", "Orvane\\Client", "Orvane\\Client"},
      {"relative with dot steps", ".\\Orvane\\..\\x", ".\\Orvane\\..\\x"},
      {"relative to the drive's current folder", "C:Games", "C:Games"},
      {"relative to the current drive's root", "\\Games\\WoW", "\\Games\\WoW"},
      {"a POSIX path", "/home/u/Games/./WoW", "/home/u/Games/./WoW"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    // The path goes from text to native path, to system form, and back to text; on Windows it must
    // match the windows column, elsewhere the input itself.
    EXPECT_EQ(native_text(system_path(native_path(c.path))), test::on_windows() ? c.windows : c.path) << c.doc;
  }
}

TEST(NativePath, EnvironmentValueAsAPath) {
  {
    // A set value becomes the same path native_path makes from that text.
    const ScopedEnv set("ORVANE_TEST_FOLDER", "/data/u\xc3\xa9");
    EXPECT_EQ(environment_path("ORVANE_TEST_FOLDER"), native_path("/data/u\xc3\xa9"));
  }
  {
    // Set but empty gives an empty path, not nullopt.
    const ScopedEnv empty("ORVANE_TEST_FOLDER", "");
    EXPECT_EQ(environment_path("ORVANE_TEST_FOLDER"), fs::path());
  }
  // Unset gives nullopt, so callers can tell an unset variable from an empty one; the braces above
  // end each setting before the next.
  const ScopedEnv unset("ORVANE_TEST_FOLDER", std::nullopt);
  EXPECT_EQ(environment_path("ORVANE_TEST_FOLDER"), std::nullopt);
}

}  // namespace
}  // namespace orvane
