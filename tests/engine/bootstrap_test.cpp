#include "orvane/engine/bootstrap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cut_reader.hpp"
#include "orvane/platform/native_path.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr auto kDownload = BootstrapPhase::Download;
constexpr auto kVerify = BootstrapPhase::Verify;
constexpr auto kUnpack = BootstrapPhase::Unpack;

struct Report {
  BootstrapPhase phase;
  std::uint64_t done;
  std::uint64_t total;
  bool operator==(const Report&) const = default;
};

void sh(const std::string& script) {
  auto result = test::run_command({"sh", "-ec", script});
  if (result.exit_code != 0) throw std::runtime_error("fixture script failed: " + script + "\n" + result.output);
}

std::string q(const fs::path& path) { return "'" + path.string() + "'"; }

using test::CutReader;

// The local origin, recording what is asked of it; one url can be made to fail part way.
class RecordingSource final : public ContentSource {
 public:
  explicit RecordingSource(fs::path root) : inner_(std::move(root)) {}
  IoResult<std::unique_ptr<ByteReader>> open_range(std::string_view rel, std::uint64_t offset) override {
    opened.emplace_back(std::string(rel), offset);
    if (on_open) on_open(rel);
    auto reader = inner_.open_range(rel, offset);
    if (reader && rel == cut_url) return std::make_unique<CutReader>(std::move(*reader), cut_after);
    return reader;
  }
  IoResult<std::optional<std::uint64_t>> len(std::string_view rel) override { return inner_.len(rel); }

  std::vector<std::pair<std::string, std::uint64_t>> opened;
  std::function<void(std::string_view rel)> on_open;
  std::string cut_url;
  std::uint64_t cut_after = 0;

 private:
  LocalDirSource inner_;
};

class FixedFreeSpace final : public FreeSpaceQuery {
 public:
  explicit FixedFreeSpace(IoResult<std::uint64_t> answer) : answer_(std::move(answer)) {}
  IoResult<std::uint64_t> free_bytes(const fs::path& folder) override {
    asked.push_back(folder);
    return answer_;
  }
  std::vector<fs::path> asked;

 private:
  IoResult<std::uint64_t> answer_;
};

// An origin holding one client archive, whole as "client.tar.zst" and in `chunk_count` pieces.
struct Origin {
  TempDir dir;
  fs::path root = dir / "origin";
  fs::path install = dir / "install";
  fs::path staging = dir / "install" / ".staging";
  std::string archive;
  Bootstrap whole;
  Bootstrap chunked;

  explicit Origin(int chunk_count = 5, std::string_view sentinel = "Wow.exe") {
    const fs::path src = dir / "src";
    write_file(src / "Wow.exe", "MZ the game");
    write_file(src / "Data" / "common.MPQ", test::random_content(900'000, 7));
    write_file(src / "Data" / "enUS" / "locale.MPQ", test::random_content(20'000, 8));
    fs::create_directories(root);
    const int digits = chunk_count > 100 ? 3 : 2;
    sh("tar -cf - -C " + q(src) + " . | zstd -q -3 -o " + q(root / "client.tar.zst") + " && cd " + q(root) +
       " && split -d -a " + std::to_string(digits) + " -n " + std::to_string(chunk_count) +
       " client.tar.zst client.part.");
    archive = read_file(root / "client.tar.zst");
    whole = Bootstrap{"client.tar.zst", archive.size(), test::sha256_hex(archive), std::string(sentinel), {}};
    chunked = whole;
    chunked.url = "unused.tar.zst";
    chunked.sha256 = std::string(64, '0');
    for (int i = 0; i < chunk_count; ++i) {
      std::string number = std::to_string(i);
      std::string name = "client.part." + std::string(digits - number.size(), '0') + number;
      std::string piece = read_file(root / name);
      chunked.chunks.push_back({test::sha256_hex(piece), piece.size(), name});
    }
  }

  [[nodiscard]] std::vector<std::pair<std::string, std::string>> src_tree() const {
    return test::tree_contents(dir / "src");
  }
};

struct Run {
  Result<void> result;
  std::vector<Report> reports;
};

Run bootstrap(ContentSource& source, const Origin& origin, const Bootstrap& record, FreeSpaceQuery& space) {
  std::vector<Report> reports;
  BootstrapProgressFn progress = [&](BootstrapPhase phase, std::uint64_t done, std::uint64_t total) {
    reports.push_back({phase, done, total});
  };
  auto result = run_bootstrap(source, record, origin.install, origin.staging, progress, space);
  return {std::move(result), std::move(reports)};
}

Run bootstrap(ContentSource& source, const Origin& origin, const Bootstrap& record) {
  FixedFreeSpace space(std::numeric_limits<std::uint64_t>::max());
  return bootstrap(source, origin, record, space);
}

std::vector<Report> of_phase(const std::vector<Report>& reports, BootstrapPhase phase) {
  std::vector<Report> out;
  std::copy_if(reports.begin(), reports.end(), std::back_inserter(out),
               [&](const Report& r) { return r.phase == phase; });
  return out;
}

// Phases come in blocks in the given order, each block at least once.
void expect_phase_order(const std::vector<Report>& reports, const std::vector<BootstrapPhase>& order) {
  std::vector<BootstrapPhase> blocks;
  for (const Report& r : reports) {
    if (blocks.empty() || blocks.back() != r.phase) blocks.push_back(r.phase);
  }
  EXPECT_EQ(blocks, order);
}

std::size_t staged_entries(const fs::path& staging) {
  if (!fs::exists(staging)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(staging), fs::directory_iterator()));
}

TEST(NeedsBootstrap, AsksOnlyWhetherTheSentinelExists) {
  TempDir dir;
  write_file(dir / "Wow.exe", "game");
  write_file(dir / "Data" / "common.MPQ", "data");
  fs::create_directories(dir / "Folder");
  if (!test::why_no_symlinks()) fs::create_symlink("missing-target", dir / "dangling");
  // Linux holds these names; the client's platform would read them as other files.
  if (!test::on_windows()) {
    write_file(dir / "Data" / "C:" / "probe.txt", "probe");
    write_file(dir / "Wow.exe.", "game");
  }
  struct Case {
    const char* sentinel;
    bool due;
  };
  const Case cases[] = {
      {"Wow.exe", false},    {"Data/common.MPQ", false}, {"Data\\common.MPQ", false}, {"Folder", false},
      {"Missing.exe", true}, {"Data/Missing.MPQ", true}, {"dangling", true},          {"Wow.exe/inside", true},
      {"../Wow.exe", true},  {"/etc/passwd", true},      {"Data/C:/probe.txt", true}, {"Wow.exe.", true},
      {"Wow.exe ", true},    {"Data/AUX", true},
  };
  for (const Case& c : cases) EXPECT_EQ(needs_bootstrap(dir.path(), c.sentinel), c.due) << c.sentinel;
  EXPECT_TRUE(needs_bootstrap(dir / "no-such-install", "Wow.exe"));
}

TEST(RunBootstrap, InstallsFromTheWholeArchive) {
  Origin origin;
  RecordingSource source(origin.root);
  auto [result, reports] = bootstrap(source, origin, origin.whole);
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());

  auto installed = test::tree_contents(origin.install);
  EXPECT_EQ(installed, origin.src_tree());
  EXPECT_TRUE(fs::is_directory(origin.staging));
  EXPECT_EQ(staged_entries(origin.staging), 0u);

  const std::uint64_t size = origin.archive.size();
  expect_phase_order(reports, {kDownload, kVerify, kUnpack});
  auto downloads = of_phase(reports, kDownload);
  ASSERT_EQ(downloads.size(), (size + (1 << 20) - 1) / (1 << 20));
  EXPECT_EQ(downloads.back(), (Report{kDownload, size, size}));
  auto verifies = of_phase(reports, kVerify);
  EXPECT_EQ(verifies.back(), (Report{kVerify, size, size}));
  for (const Report& r : of_phase(reports, kUnpack)) EXPECT_EQ(r.total, size);
}

TEST(RunBootstrap, ReusesAStagedArchiveThatVerifies) {
  Origin origin;
  write_file(origin.staging / origin.whole.sha256, origin.archive);
  RecordingSource source(origin.root);
  auto [result, reports] = bootstrap(source, origin, origin.whole);
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  EXPECT_TRUE(source.opened.empty());
  const std::uint64_t size = origin.archive.size();
  expect_phase_order(reports, {kVerify, kDownload, kUnpack});
  EXPECT_EQ(of_phase(reports, kDownload), (std::vector<Report>{{kDownload, size, size}}));
  EXPECT_EQ(test::tree_contents(origin.install), origin.src_tree());
  EXPECT_EQ(staged_entries(origin.staging), 0u);
}

TEST(RunBootstrap, InstallsFromChunksWithRunningProgress) {
  Origin origin;
  RecordingSource source(origin.root);
  auto [result, reports] = bootstrap(source, origin, origin.chunked);
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  EXPECT_EQ(test::tree_contents(origin.install), origin.src_tree());
  EXPECT_EQ(staged_entries(origin.staging), 0u);

  expect_phase_order(reports, {kDownload, kUnpack});
  const std::uint64_t size = origin.archive.size();
  std::uint64_t base = 0;
  std::vector<Report> want;
  for (const BootstrapChunk& chunk : origin.chunked.chunks) {
    base += chunk.size;  // each chunk is smaller than one download block
    want.push_back({kDownload, base, size});
  }
  EXPECT_EQ(of_phase(reports, kDownload), want);
  for (const Report& r : of_phase(reports, kUnpack)) EXPECT_EQ(r.total, size);
  ASSERT_EQ(source.opened.size(), 5u);
  EXPECT_EQ(source.opened.front().first, "client.part.00");
}

// A client published in hundreds of chunks installs with far fewer open files than chunks: the
// limit is lowered where the system has one, and the files held open are counted at every report.
TEST(RunBootstrap, InstallsFromManyMoreChunksThanOpenFilesAllowed) {
  Origin origin(300);
  RecordingSource source(origin.root);
  FixedFreeSpace space(std::numeric_limits<std::uint64_t>::max());
  std::size_t most_opened = 0;
  const auto limited_run = [&] {
    test::OpenFilesLimit limit(40);
    EXPECT_TRUE(limit.ok());
    const std::size_t before = test::open_handle_count();
    BootstrapProgressFn progress = [&](BootstrapPhase, std::uint64_t, std::uint64_t) {
      const std::size_t now = test::open_handle_count();
      most_opened = std::max(most_opened, now > before ? now - before : 0);
    };
    return run_bootstrap(source, origin.chunked, origin.install, origin.staging, progress, space);
  };
  const Result<void> result = limited_run();
  ASSERT_TRUE(result.has_value()) << patch_error_text(result.error());
  EXPECT_EQ(test::tree_contents(origin.install), origin.src_tree());
  EXPECT_EQ(staged_entries(origin.staging), 0u);
  EXPECT_EQ(source.opened.size(), 300u);
  EXPECT_LT(most_opened, 40u);
}

TEST(RunBootstrap, AStagedChunkThatCannotBeOpenedFailsBeforeAnythingIsUnpacked) {
  Origin origin(3);
  RecordingSource source(origin.root);
  // The second chunk vanishes once staged, while the third is fetched.
  const auto& chunks = origin.chunked.chunks;
  source.on_open = [&](std::string_view rel) {
    if (rel == chunks[2].url) fs::remove(origin.staging / chunks[1].sha256);
  };
  auto [result, reports] = bootstrap(source, origin, origin.chunked);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<patch_error::Io>()) << patch_error_text(result.error());
  EXPECT_TRUE(of_phase(reports, kUnpack).empty());
  // Nothing extracted; the other chunks stay staged.
  EXPECT_EQ(test::tree_contents(origin.install).size(), 2u);
  EXPECT_TRUE(fs::exists(origin.staging / chunks[0].sha256));
  EXPECT_TRUE(fs::exists(origin.staging / chunks[2].sha256));
}

// What a bootstrap that completed but was stopped before its clean-up leaves for a later job.
TEST(RemoveStagedBootstrap, DeletesOnlyTheFilesTheRecordStages) {
  Origin origin(3);
  const auto& chunks = origin.chunked.chunks;
  struct Case {
    const char* doc;
    Bootstrap record;
    std::vector<std::string> removed;
    std::vector<std::string> kept;
  };
  const std::string unrelated = test::sha256_hex("a payload of the sync pass");
  const Case cases[] = {
      {"whole archive",
       origin.whole,
       {origin.whole.sha256, origin.whole.sha256 + ".part"},
       {chunks[0].sha256, unrelated, unrelated + ".part", "notes.txt"}},
      {"chunks, not the record's own digest",
       origin.chunked,
       {chunks[0].sha256, chunks[1].sha256, chunks[1].sha256 + ".part", chunks[2].sha256 + ".part"},
       {origin.chunked.sha256, origin.whole.sha256, unrelated, "notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    fs::remove_all(origin.staging);
    for (const auto& name : c.removed) write_file(origin.staging / name, "staged");
    for (const auto& name : c.kept) write_file(origin.staging / name, "other");
    remove_staged_bootstrap(c.record, origin.staging);
    for (const auto& name : c.removed) EXPECT_FALSE(fs::exists(origin.staging / name)) << name;
    for (const auto& name : c.kept) EXPECT_TRUE(fs::exists(origin.staging / name)) << name;
  }
  // A name that is not a plain file name is passed over, whatever it would point at.
  Bootstrap unsafe = origin.whole;
  unsafe.sha256 = "../Wow.exe";
  write_file(origin.install / "Wow.exe", "game");
  remove_staged_bootstrap(unsafe, origin.staging);
  EXPECT_TRUE(fs::exists(origin.install / "Wow.exe"));
  // Nothing is created to be emptied.
  remove_staged_bootstrap(origin.whole, origin.dir / "no-such-staging");
  EXPECT_FALSE(fs::exists(origin.dir / "no-such-staging"));
  // A staging folder that is a link planted in the install folder is not emptied through.
  if (test::why_no_symlinks()) return;
  fs::remove_all(origin.staging);
  const fs::path outside = origin.dir / "outside";
  write_file(outside / origin.whole.sha256, "not ours");
  fs::create_directory_symlink(outside, origin.staging);
  remove_staged_bootstrap(origin.whole, origin.staging);
  EXPECT_TRUE(fs::exists(outside / origin.whole.sha256));
  fs::remove(origin.staging);
}

TEST(RunBootstrap, ResumesAfterAFailedChunkFetchingOnlyTheRest) {
  Origin origin;
  RecordingSource source(origin.root);
  const BootstrapChunk& third = origin.chunked.chunks[2];
  source.cut_url = third.url;
  source.cut_after = third.size / 2;

  auto first = bootstrap(source, origin, origin.chunked);
  ASSERT_FALSE(first.result.has_value());
  EXPECT_EQ(patch_error_text(first.result.error()), "io error: connection reset");
  EXPECT_EQ(source.opened, (std::vector<std::pair<std::string, std::uint64_t>>{
                               {"client.part.00", 0}, {"client.part.01", 0}, {"client.part.02", 0}}));
  EXPECT_TRUE(fs::exists(origin.staging / origin.chunked.chunks[0].sha256));
  EXPECT_TRUE(fs::exists(origin.staging / origin.chunked.chunks[1].sha256));
  EXPECT_EQ(fs::file_size(origin.staging / (third.sha256 + ".part")), third.size / 2);
  EXPECT_EQ(staged_entries(origin.staging), 3u);
  EXPECT_TRUE(of_phase(first.reports, kUnpack).empty());
  EXPECT_FALSE(fs::exists(origin.install / "Wow.exe"));

  source.cut_url.clear();
  source.opened.clear();
  auto second = bootstrap(source, origin, origin.chunked);
  ASSERT_TRUE(second.result.has_value()) << patch_error_text(second.result.error());
  EXPECT_EQ(source.opened, (std::vector<std::pair<std::string, std::uint64_t>>{
                               {"client.part.02", third.size / 2}, {"client.part.03", 0}, {"client.part.04", 0}}));
  const std::uint64_t size = origin.archive.size();
  const std::uint64_t one = origin.chunked.chunks[0].size;
  const std::uint64_t two = one + origin.chunked.chunks[1].size;
  auto downloads = of_phase(second.reports, kDownload);
  ASSERT_GE(downloads.size(), 3u);
  EXPECT_EQ(downloads[0], (Report{kDownload, one, size}));
  EXPECT_EQ(downloads[1], (Report{kDownload, two, size}));
  EXPECT_EQ(downloads[2], (Report{kDownload, two + third.size, size}));
  EXPECT_TRUE(of_phase(second.reports, kVerify).empty());
  EXPECT_EQ(test::tree_contents(origin.install), origin.src_tree());
  EXPECT_EQ(staged_entries(origin.staging), 0u);
}

TEST(RunBootstrap, ChecksFreeSpaceForThreeTimesTheArchive) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* doc;
    std::uint64_t size;        // 0: the real archive's size
    std::uint64_t free_minus;  // free = 3 x size - free_minus (saturated need for huge sizes)
    bool passes;
  };
  const Case cases[] = {
      {"exactly three times", 0, 0, true},
      {"one byte less", 0, 1, false},
      {"need saturates", 6148914691236517206ull, 1, false},
  };
  for (const Case& c : cases) {
    Origin origin;
    Bootstrap record = origin.whole;
    if (c.size) record.size = c.size;
    const std::uint64_t need = record.size > kMax / 3 ? kMax : record.size * 3;
    FixedFreeSpace space(need - c.free_minus);
    RecordingSource source(origin.root);
    auto [result, reports] = bootstrap(source, origin, record, space);
    ASSERT_EQ(space.asked, std::vector<fs::path>{origin.install}) << c.doc;
    if (c.passes) {
      EXPECT_TRUE(result.has_value()) << c.doc << ": " << patch_error_text(result.error());
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.doc;
    const auto* disk = result.error().get<patch_error::DiskSpace>();
    ASSERT_NE(disk, nullptr) << c.doc << ": " << patch_error_text(result.error());
    EXPECT_EQ(patch_error_text(result.error()),
              "not enough free disk space at " + origin.install.string() + ": the install needs ~" +
                  std::to_string(need) + " bytes but only " + std::to_string(need - c.free_minus) + " are free")
        << c.doc;
    EXPECT_TRUE(fs::is_directory(origin.install)) << c.doc;
    EXPECT_FALSE(fs::exists(origin.staging)) << c.doc;
    EXPECT_TRUE(source.opened.empty()) << c.doc;
    EXPECT_TRUE(reports.empty()) << c.doc;
  }
  EXPECT_EQ(6148914691236517205ull * 3, kMax);
}

// The folder in the message is UTF-8 whatever the system's code page can hold; on Linux a name
// that is not UTF-8 shows each cut sequence as one U+FFFD, however many bytes it has.
TEST(RunBootstrap, ShowsTheInstallFolderAsUtf8) {
  struct Case {
    std::string name;
    std::string shown;
  };
  std::vector<Case> cases = {{"Spiele \u6E38\u620F \U0001F3AE", "Spiele \u6E38\u620F \U0001F3AE"}};
  if (!test::on_windows()) {
    cases.push_back({"Games \xff\xc3(\xe2\x82\xac) a\xe2\x82z", "Games \uFFFD\uFFFD(\u20AC) a\uFFFDz"});
  }
  for (const Case& c : cases) {
    Origin origin(2);
    const fs::path install = origin.dir.path() / native_path(c.name);
    FixedFreeSpace space(10);
    RecordingSource source(origin.root);
    BootstrapProgressFn progress = [](BootstrapPhase, std::uint64_t, std::uint64_t) {};
    auto result = run_bootstrap(source, origin.whole, install, install / ".staging", progress, space);
    ASSERT_FALSE(result.has_value()) << c.shown;
    const auto* disk = result.error().get<patch_error::DiskSpace>();
    ASSERT_NE(disk, nullptr) << patch_error_text(result.error());
    EXPECT_TRUE(disk->path.ends_with(c.shown)) << disk->path;
    EXPECT_EQ(disk->path.find('\xff'), std::string::npos) << disk->path;
    EXPECT_EQ(disk->free, 10u);
  }
}

TEST(RunBootstrap, FailsWhenTheSpaceQueryFails) {
  Origin origin(2);
  FixedFreeSpace space(std::unexpected(IoError::from_os(EACCES)));
  RecordingSource source(origin.root);
  auto [result, reports] = bootstrap(source, origin, origin.whole, space);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<patch_error::Io>());
  EXPECT_TRUE(source.opened.empty());
}

TEST(RunBootstrap, RefusesAnUnsafeSentinelBeforeTouchingAnything) {
  for (const char* sentinel : {"../Wow.exe", "/Wow.exe", "C:\\Wow.exe", "Data/../../Wow.exe", "", "Data/C:/probe.txt",
                               "Wow.exe.", "Wow.exe ", "Data/AUX"}) {
    Origin origin(2, sentinel);
    RecordingSource source(origin.root);
    FixedFreeSpace space(std::numeric_limits<std::uint64_t>::max());
    auto [result, reports] = bootstrap(source, origin, origin.whole, space);
    ASSERT_FALSE(result.has_value()) << sentinel;
    EXPECT_EQ(patch_error_text(result.error()), std::string("unsafe sentinel in manifest: ") + sentinel);
    EXPECT_FALSE(fs::exists(origin.install)) << sentinel;
    EXPECT_TRUE(space.asked.empty()) << sentinel;
    EXPECT_TRUE(source.opened.empty()) << sentinel;
  }
}

TEST(RunBootstrap, KeepsTheStagedArchiveWhenTheSentinelIsMissing) {
  struct Case {
    const char* doc;
    bool chunked;
  };
  for (const Case& c : {Case{"whole", false}, Case{"chunks", true}}) {
    Origin origin(3, "Missing.exe");
    RecordingSource source(origin.root);
    auto [result, reports] = bootstrap(source, origin, c.chunked ? origin.chunked : origin.whole);
    ASSERT_FALSE(result.has_value()) << c.doc;
    EXPECT_TRUE(result.error().is<patch_error::Other>()) << c.doc;
    EXPECT_EQ(patch_error_text(result.error()), "bootstrap unpacked but sentinel 'Missing.exe' is missing") << c.doc;
    EXPECT_EQ(test::tree_contents(origin.install).size(), origin.src_tree().size() + (c.chunked ? 3 : 1)) << c.doc;
    EXPECT_EQ(staged_entries(origin.staging), c.chunked ? 3u : 1u) << c.doc;
  }
}

TEST(RunBootstrap, ReportsAnArchiveThatDoesNotVerify) {
  Origin origin(2);
  Bootstrap record = origin.whole;
  record.sha256 = std::string(64, 'a');
  RecordingSource source(origin.root);
  auto [result, reports] = bootstrap(source, origin, record);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<patch_error::HashMismatch>()) << patch_error_text(result.error());
  EXPECT_FALSE(fs::exists(origin.install / "Wow.exe"));
  EXPECT_TRUE(of_phase(reports, kUnpack).empty());
}

}  // namespace
}  // namespace orvane
