/*
 * Tests download_file, which fetches a file from a ContentSource into a staging folder, naming it
 * by its expected digest and resuming from a ".part" file when one is there. The fixture writes
 * random content under the served folder. fetch sends every call through the same staging folder
 * and records both callbacks in one Calls value. Each test then checks the result, the files left
 * behind, the order of progress and hash reports, and the requests logged by the nginx fixture or
 * a FaultServer. Sources are an HttpSource against a server, or a LocalDirSource reading the
 * served folder directly.
 */
#include "orvane/engine/download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>
#include <vector>

#include "fault_server.hpp"
#include "nginx_fixture.hpp"
#include "test_certs.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::FaultServer;
using test::NginxFixture;
using test::TempDir;

// 2,500,000 bytes is two whole 1 MiB blocks (2,097,152 bytes) plus 402,848, so a fresh download
// yields three progress reports.
constexpr std::uint64_t kSize = 2'500'000;
// SetUp writes the content at files/a.bin in the served folder, so this URL serves it from either
// source.
constexpr const char* kUrl = "/files/a.bin";

// Every callback of one call, in order: 'p' for download progress, 'h' for hash progress.
struct Calls {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hashing;
  std::string order;

  // Each lambda captures this, so the Calls must keep its address while a download runs. Resetting
  // it with calls_ = {} keeps the address and only clears the records.
  ByteProgressFn on_progress() {
    return [this](std::uint64_t done, std::uint64_t total) {
      progress.emplace_back(done, total);
      order += 'p';
    };
  }
  ByteProgressFn on_hash() {
    return [this](std::uint64_t done, std::uint64_t total) {
      hashing.emplace_back(done, total);
      order += 'h';
    };
  }
  // "hhhppph" becomes "hph": the phases, without their repeats.
  [[nodiscard]] std::string phases() const {
    std::string out;
    for (char c : order) {
      if (out.empty() || out.back() != c) out += c;
    }
    return out;
  }
};

class Download : public ::testing::Test {
 protected:
  // SetUp only prepares files; no server is started here.
  void SetUp() override {
    content_ = test::random_content(kSize, 11);
    sha_ = test::sha256_hex(content_);
    test::write_file(www_ / "files" / "a.bin", content_);
    // staging_ is only a path: the download itself creates the folder, which is why the
    // unusable-digest test can check that it never appears.
    staging_ = work_ / ".staging";
  }

  // The fixture starts on first use, so tests that use only a FaultServer or a LocalDirSource
  // never start nginx. Later calls return the same fixture and its request log.
  NginxFixture& nginx() {
    if (!nginx_) nginx_ = std::make_unique<NginxFixture>(www_.path());
    return *nginx_;
  }

  Result<DownloadResult> fetch(ContentSource& source, std::string_view sha, std::uint64_t size = kSize,
                               std::string_view url = kUrl) {
    // Every call uses the same staging folder and fresh callbacks bound to calls_, so anything one
    // call leaves (a .part file, a staged file) is seen by the next.
    return download_file(source, url, sha, size, staging_, calls_.on_progress(), calls_.on_hash());
  }
  Result<DownloadResult> fetch(ContentSource& source) { return fetch(source, sha_); }

  // The staged file is named by the digest text, and the partial file by that name plus .part,
  // both directly inside staging_.
  [[nodiscard]] fs::path final_path() const { return staging_ / sha_; }
  [[nodiscard]] fs::path part_path() const { return staging_ / (sha_ + ".part"); }
  void write_part(std::string_view bytes) { test::write_file(part_path(), bytes); }

  // fetched must be the bytes that were still missing: resuming from 1,000,000 leaves 1,500,000 to
  // fetch. The partial file must be gone once the staged file holds the content.
  void expect_staged(const Result<DownloadResult>& got, std::uint64_t resumed_from) {
    ASSERT_TRUE(got) << patch_error_text(got.error());
    EXPECT_EQ(got->path, final_path());
    EXPECT_EQ(got->resumed_from, resumed_from);
    EXPECT_EQ(got->fetched, kSize - resumed_from);
    EXPECT_EQ(test::read_file(final_path()), content_);
    EXPECT_FALSE(fs::exists(part_path()));
  }

  // Download progress reports climb, all carry the size, and end on `last_done`.
  void expect_progress_climbs_to(std::uint64_t first_above, std::uint64_t last_done) {
    ASSERT_FALSE(calls_.progress.empty());
    // first_above is the resume point, so the first report must already be past it.
    EXPECT_GT(calls_.progress.front().first, first_above);
    for (std::size_t i = 0; i < calls_.progress.size(); ++i) {
      EXPECT_EQ(calls_.progress[i].second, kSize);
      if (i > 0) {
        EXPECT_GT(calls_.progress[i].first, calls_.progress[i - 1].first);
      }
    }
    EXPECT_EQ(calls_.progress.back().first, last_done);
  }

  TempDir www_;
  TempDir work_;
  std::string content_;
  std::string sha_;
  fs::path staging_;
  Calls calls_;
  // Declared last, so it is destroyed first, stopping the server before the TempDir holding the
  // served files is removed.
  std::unique_ptr<NginxFixture> nginx_;
};

// A fresh download sends one GET with an open range from byte 0, answered 206. Progress comes
// before hashing, and the last hash report covers the whole size.
TEST_F(Download, FreshFileIsFetchedFromZeroAndStagedUnderItsDigest) {
  HttpSource source(nginx().url());
  auto got = fetch(source);
  expect_staged(got, 0);
  expect_progress_climbs_to(0, kSize);
  EXPECT_EQ(calls_.phases(), "ph");
  ASSERT_FALSE(calls_.hashing.empty());
  EXPECT_EQ(calls_.hashing.back(), std::make_pair(kSize, kSize));
  const auto log = nginx().requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, kUrl);
  EXPECT_EQ(log[0].range, "bytes=0-");
  EXPECT_EQ(log[0].status, 206);
}

// A local folder and HTTP must give the same three reports: 1 MiB, 2 MiB, then the full 2,500,000.
// Staging is wiped and calls_ reset between sources, so the second run is a fresh download too.
TEST_F(Download, ProgressIsReportedPerMebibyteFromEitherSource) {
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
      {1048576, kSize}, {2097152, kSize}, {kSize, kSize}};
  LocalDirSource local(www_.path());
  HttpSource http(nginx().url());
  for (ContentSource* source : {static_cast<ContentSource*>(&local), static_cast<ContentSource*>(&http)}) {
    fs::remove_all(staging_);
    calls_ = {};
    auto got = fetch(*source);
    expect_staged(got, 0);
    EXPECT_EQ(calls_.progress, want);
  }
}

// Files of real sizes through one source: each download ends with its transfer finished, so
// the next request goes over the same connection (and, over HTTPS, without a new handshake).
// A reader that fell behind the sender used to be let go just before the end was seen.
TEST_F(Download, FilesFetchedThroughOneSourceShareOneConnection) {
  const std::uint64_t sizes[] = {2'500'000,  3u << 20,   5'000'001, 8u << 20,
                                 12'345'678, 20'000'000, 32u << 20, 50'000'000};
  // The blob is 50,000,008 bytes, and file i is the sizes[i] bytes starting at offset i. So every
  // file differs, and the largest (index 7, 50,000,000 bytes) ends at offset 50,000,007, inside
  // the blob.
  const std::string blob = test::random_content(50'000'000 + std::size(sizes), 40);
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::string_view content = std::string_view(blob).substr(i, sizes[i]);
    test::write_file(www_ / "many" / (std::to_string(i) + ".bin"), content);
    digests.push_back(test::sha256_hex(content));
  }
  const test::CertificateAuthority ca(work_ / "ca", "Orvane Test Root");
  const test::IssuedCertificate cert = ca.issue(work_ / "server", "127.0.0.1");
  for (const bool tls : {false, true}) {
    NginxFixture server(www_.path(), tls ? std::optional(NginxFixture::Tls{cert.certificate, cert.key}) : std::nullopt);
    auto source =
        tls ? std::make_unique<HttpSource>(server.url(), ca.pem()) : std::make_unique<HttpSource>(server.url());
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      auto got = fetch(*source, digests[i], sizes[i], "/many/" + std::to_string(i) + ".bin");
      ASSERT_TRUE(got) << patch_error_text(got.error());
    }
    const auto log = server.requests(std::size(sizes));
    ASSERT_EQ(log.size(), std::size(sizes));
    // Every request must share the first request's connection, and request i must be number i+1 on
    // it, so no download closed or replaced the connection.
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].status, 206);
      EXPECT_EQ(log[i].connection, log[0].connection) << (tls ? "https " : "http ") << log[i].path;
      EXPECT_EQ(log[i].connection_requests, static_cast<long>(i + 1)) << (tls ? "https " : "http ") << log[i].path;
    }
    // Staged files are cleared so the TLS round downloads everything again instead of finding it
    // already staged.
    fs::remove_all(staging_);
  }
}

TEST_F(Download, ServerSendingFarPastTheSizeIsNotReadToItsEnd) {
  // Far past: the socket buffers between the two sides (Wine's are deep) hold tens of MiB that
  // the server counts as sent though nobody read them.
  const std::size_t extra = 128u << 20;
  struct Case {
    std::string_view doc;
    bool announces_length;
  };
  // Cases run with a Content-Length and without one; without it, only stopping at the expected
  // size can end the read.
  for (const Case c : {Case{"with its length", true}, Case{"without a length", false}}) {
    FaultServer server;
    server.answer(
        kUrl, {.status = 206, .body = content_ + std::string(extra, 'e'), .omit_content_length = !c.announces_length});
    server.answer("/next.bin", {.status = 206, .body = "next"});
    HttpSource source(server.url());
    auto got = fetch(source);
    ASSERT_FALSE(got) << c.doc;
    EXPECT_TRUE(got.error().is<patch_error::HashMismatch>()) << c.doc;
    // Fewer than kSize plus 64 MiB bytes may have been sent, that is under half the extra, so the
    // reader stopped well before the body's end.
    EXPECT_LT(server.body_bytes_sent(), kSize + extra / 2) << c.doc;
    // That connection was given up, not left half-read: the next request opens another.
    auto next = source.open_range("/next.bin", 0);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(server.requests().back().connection, 1) << c.doc;
  }
}

// The partial file is proved by the digest made while its bytes arrive, not by reading it back:
// one hash report once the copy is done, with what the partial file holds. A large file is
// hashed beside the copy; it is proved all the same, fresh, resumed or refused.
TEST_F(Download, ADownloadIsProvedWhileItArrives) {
  // 40 MiB is the large case; its 7 MiB and 3 MiB kept lengths both span several 1 MiB blocks.
  const std::uint64_t big = 40ull << 20;
  const std::string large = test::random_content(static_cast<std::size_t>(big), 12);
  const std::string large_sha = test::sha256_hex(large);
  test::write_file(www_ / "files" / "big.bin", large);
  struct Case {
    const char* doc;
    std::string sha;
    std::uint64_t size;
    const char* url;
    std::uint64_t kept;  // bytes of a partial file left before the call
    bool proved;
  };
  // "other bytes" expects a digest of 64 'e' characters, which the served bytes do not have.
  // "other bytes kept" resumes from 3 MiB of the right file with one bit flipped.
  const Case cases[] = {
      {"small, fresh", sha_, kSize, kUrl, 0, true},
      {"small, resumed", sha_, kSize, kUrl, 1'000'000, true},
      {"large, fresh", large_sha, big, "/files/big.bin", 0, true},
      {"large, resumed", large_sha, big, "/files/big.bin", 7ull << 20, true},
      {"large, other bytes", std::string(64, 'e'), big, "/files/big.bin", 0, false},
      {"large, other bytes kept", large_sha, big, "/files/big.bin", 3ull << 20, false},
  };
  HttpSource source(nginx().url());
  for (const Case& c : cases) {
    fs::remove_all(staging_);
    calls_ = Calls{};
    const fs::path part = staging_ / (c.sha + ".part");
    if (c.kept > 0) {
      std::string kept = (c.size == big ? large : content_).substr(0, static_cast<std::size_t>(c.kept));
      // Flips one bit at offset 1000, inside every kept length used here, so the partial file no
      // longer starts like the served file.
      if (!c.proved) kept[1000] ^= 1;
      test::write_file(part, kept);
    }
    auto got = fetch(source, c.sha, c.size, c.url);
    // In every case, fresh, resumed or refused, there is exactly one hash report, of (size, size),
    // and it comes after the progress reports.
    EXPECT_EQ(calls_.hashing, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{c.size, c.size}})) << c.doc;
    EXPECT_EQ(calls_.phases(), "ph") << c.doc;
    // The partial file is gone after a success and after a mismatch alike.
    EXPECT_FALSE(fs::exists(part)) << c.doc;
    if (c.proved) {
      ASSERT_TRUE(got) << c.doc << ": " << patch_error_text(got.error());
      EXPECT_EQ(got->resumed_from, c.kept) << c.doc;
      EXPECT_EQ(test::read_file(staging_ / c.sha), c.size == big ? large : content_) << c.doc;
    } else {
      ASSERT_FALSE(got) << c.doc;
      ASSERT_TRUE(got.error().is<patch_error::HashMismatch>()) << c.doc << ": " << patch_error_text(got.error());
      // The reported digest is of what the partial file held: the served bytes, plus the flipped
      // bit when kept bytes were resumed. So kept bytes count in the digest even though this call
      // did not receive them.
      std::string held = large;
      if (c.kept > 0) held[1000] ^= 1;
      EXPECT_EQ(got.error().get<patch_error::HashMismatch>()->got, test::sha256_hex(held)) << c.doc;
      EXPECT_FALSE(fs::exists(staging_ / c.sha)) << c.doc;
    }
  }
}

TEST_F(Download, PartialFileIsResumedFromItsLength) {
  write_part(content_.substr(0, 1'000'000));
  HttpSource source(nginx().url());
  auto got = fetch(source);
  expect_staged(got, 1'000'000);
  EXPECT_EQ(got->fetched, 1'500'000u);
  // Reports must start above the kept 1,000,000 bytes and end at 2,500,000.
  expect_progress_climbs_to(1'000'000, kSize);
  const auto log = nginx().requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=1000000-");
  EXPECT_EQ(log[0].status, 206);
}

// Appending to a partial file that another name shares would write into that other file; a pipe
// would hold the call. Neither is resumed: the download starts over in a file of its own.
TEST_F(Download, APartialFileThatIsNotAFileOfItsOwnIsStartedAfresh) {
  struct Case {
    std::string_view doc;
    bool pipe;  // else a second name of a file elsewhere holding the first bytes
  };
  for (const Case c : {Case{"a file another name shares", false}, Case{"a pipe", true}}) {
    SCOPED_TRACE(c.doc);
    if (c.pipe && test::on_windows()) continue;  // Windows file systems hold no pipes
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    const std::string start = content_.substr(0, 1'000'000);
    const fs::path elsewhere = work_ / "elsewhere.bin";
    if (c.pipe) {
      const auto made = test::run_command({"mkfifo", part_path().string()});
      ASSERT_EQ(made.exit_code, 0) << made.output;
    } else {
      test::write_file(elsewhere, start);
      fs::create_hard_link(elsewhere, part_path());
    }
    LocalDirSource source(www_.path());
    // got starts as an error, so expect_staged fails if the fetch never completed.
    Result<DownloadResult> got = std::unexpected(PatchError(GeneralError{"not run", std::nullopt}));
    EXPECT_TRUE(test::finishes_unaided([&] { got = fetch(source); }, part_path())) << "the download blocked";
    expect_staged(got, 0);
    if (!c.pipe) {
      // The other name's file still holds exactly its first million bytes, and the staged file has
      // a single name, so nothing was appended through the shared file.
      EXPECT_EQ(test::read_file(elsewhere), start);
      EXPECT_EQ(test::hard_link_count(final_path()), 1u);
    }
  }
}

// A partial file already 2,500,000 bytes long is requested from that byte. The 416 answer counts
// as complete, so nothing is fetched, no progress is reported and only the hash phase runs.
TEST_F(Download, PartialFileAsLongAsTheSizeIsCompleteOn416) {
  write_part(content_);
  HttpSource source(nginx().url());
  auto got = fetch(source);
  expect_staged(got, kSize);
  EXPECT_EQ(got->fetched, 0u);
  EXPECT_TRUE(calls_.progress.empty());
  EXPECT_EQ(calls_.phases(), "h");
  const auto log = nginx().requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=2500000-");
  EXPECT_EQ(log[0].status, 416);
}

// Opening the local file at its end reads no bytes, so there is no progress report.
TEST_F(Download, LocalFileOpenedAtItsEndYieldsNoProgress) {
  write_part(content_);
  LocalDirSource source(www_.path());
  auto got = fetch(source);
  expect_staged(got, kSize);
  EXPECT_TRUE(calls_.progress.empty());
}

// A partial file longer than the size cannot be the file's start, so it is dropped and the request
// begins at byte 0.
TEST_F(Download, PartialFileLongerThanTheSizeIsDiscarded) {
  write_part(content_ + "extra bytes");
  HttpSource source(nginx().url());
  auto got = fetch(source);
  expect_staged(got, 0);
  const auto log = nginx().requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=0-");
}

// The 1000-byte partial file makes the first request ask from byte 1000. A 200 answer with the
// whole body forces a second request from byte 0, and all 2,500,000 bytes count as fetched.
TEST_F(Download, OriginIgnoringTheRangeRestartsFromZero) {
  write_part(std::string(1000, 'x'));  // not even the right bytes: must not survive
  FaultServer server;
  server.answer(kUrl, {.status = 200, .body = content_});
  HttpSource source(server.url());
  auto got = fetch(source);
  expect_staged(got, 0);
  EXPECT_EQ(got->fetched, kSize);
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "bytes=1000-");
  EXPECT_EQ(log[1].range, "bytes=0-");
}

// Both answers are queued for one URL: the first, a 200, forces the restart, and the second
// answers the restart request.
TEST_F(Download, FailedRequestAfterRestartIsAnIoError) {
  struct Case {
    test::FaultAnswer second;
    std::string_view want;
  };
  const Case cases[] = {
      {{.status = 500, .body = "oops"}, "io error: http 500"},
      {{.status = 416}, "io error: range not satisfiable (HTTP 416); complete"},
  };
  for (const Case& c : cases) {
    write_part(std::string(1000, 'x'));
    FaultServer server;
    server.answer(kUrl, {.status = 200, .body = content_});
    server.answer(kUrl, c.second);
    HttpSource source(server.url());
    auto got = fetch(source);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<patch_error::Io>());
    EXPECT_EQ(patch_error_text(got.error()), c.want);
    EXPECT_FALSE(fs::exists(final_path()));
    EXPECT_FALSE(fs::exists(part_path()));  // deleted before the second request
  }
}

// A staged file with the right digest is hashed and then reported complete in one progress report,
// with resumed_from equal to the whole size, and no request is sent.
TEST_F(Download, StagedFileThatVerifiesIsNotFetchedAgain) {
  test::write_file(final_path(), content_);
  HttpSource source(nginx().url());
  auto got = fetch(source);
  ASSERT_TRUE(got) << patch_error_text(got.error());
  EXPECT_EQ(got->path, final_path());
  EXPECT_EQ(got->resumed_from, kSize);
  EXPECT_EQ(got->fetched, 0u);
  EXPECT_EQ(calls_.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kSize, kSize}}));
  EXPECT_EQ(calls_.phases(), "hp");
  EXPECT_TRUE(nginx().requests().empty());
}

// "stale" is 5 bytes, so the first hash report is (5, 5). The wrong staged file is deleted, but
// the 2000-byte partial file is kept and resumed, giving hash, progress, hash.
TEST_F(Download, StagedFileWithWrongContentIsDeletedAndFetchedAgain) {
  test::write_file(final_path(), "stale");
  write_part(content_.substr(0, 2000));
  HttpSource source(nginx().url());
  auto got = fetch(source);
  expect_staged(got, 2000);
  EXPECT_EQ(calls_.phases(), "hph");
  ASSERT_FALSE(calls_.hashing.empty());
  EXPECT_EQ(calls_.hashing.front(), std::make_pair(std::uint64_t{5}, std::uint64_t{5}));
}

// A directory at the staged name cannot be hashed, so the call fails as Other, leaves the
// directory in place, and sends no request.
TEST_F(Download, StagedEntryThatCannotBeHashedIsLeftAndNothingFetched) {
  fs::create_directories(final_path());
  FaultServer server;
  HttpSource source(server.url());
  auto got = fetch(source);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<patch_error::Other>()) << patch_error_text(got.error());
  EXPECT_TRUE(fs::is_directory(final_path()));
  EXPECT_TRUE(server.requests().empty());
}

// With size 0 and no partial file the request is bytes=0-, and the 416 answer means the empty file
// is complete. The staged file is empty and there is no progress report.
TEST_F(Download, EmptyFileAnswered416IsStagedEmpty) {
  const std::string empty_sha = test::sha256_hex("");
  FaultServer server;
  server.answer("/empty.bin", {.status = 416});
  HttpSource source(server.url());
  auto got = fetch(source, empty_sha, 0, "/empty.bin");
  ASSERT_TRUE(got) << patch_error_text(got.error());
  EXPECT_EQ(got->resumed_from, 0u);
  EXPECT_EQ(got->fetched, 0u);
  EXPECT_EQ(fs::file_size(staging_ / empty_sha), 0u);
  EXPECT_TRUE(calls_.progress.empty());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].range, "bytes=0-");
}

// long.bin is 3,500,000 bytes. Reads of 1,048,576 reach 3,145,728 on the third block, past
// 2,500,000, so the last progress report and the hashed length are both 3,145,728, and nothing is
// staged.
TEST_F(Download, BodyWithExtraBytesStopsAfterTheBlockReachingSizeAndMismatches) {
  // Whole 1 MiB blocks from a local file: the third block goes past the size and is the last read.
  test::write_file(www_ / "files" / "long.bin", content_ + std::string(1'000'000, 'e'));
  LocalDirSource source(www_.path());
  auto got = fetch(source, sha_, kSize, "/files/long.bin");
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().is<patch_error::HashMismatch>()) << patch_error_text(got.error());
  EXPECT_EQ(calls_.progress.back(), std::make_pair(std::uint64_t{3 * 1048576}, kSize));
  EXPECT_EQ(calls_.hashing.back().first, 3u * 1048576);
  EXPECT_FALSE(fs::exists(part_path()));
  EXPECT_FALSE(fs::exists(final_path()));

  // The same over HTTP.
  FaultServer server;
  // Over HTTP the body runs 3,000,000 bytes past the size; the result is again a mismatch, and no
  // partial file is left.
  server.answer(kUrl, {.status = 206, .body = content_ + std::string(3'000'000, 'e')});
  HttpSource http(server.url());
  got = fetch(http);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<patch_error::HashMismatch>());
  EXPECT_FALSE(fs::exists(part_path()));
}

// Other random bytes are served under the same URL, so the digest differs. The error text names
// the URL, not a local path, and gives both digests.
TEST_F(Download, HashMismatchNamesTheUrlAndDeletesThePartialFile) {
  const std::string other = test::random_content(kSize, 99);
  test::write_file(www_ / "files" / "a.bin", other);
  HttpSource source(nginx().url());
  auto got = fetch(source);
  ASSERT_FALSE(got);
  EXPECT_EQ(patch_error_text(got.error()),
            "hash mismatch for /files/a.bin: expected " + sha_ + ", got " + test::sha256_hex(other));
  const auto* mismatch = got.error().get<patch_error::HashMismatch>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->path, kUrl);
  EXPECT_FALSE(fs::exists(part_path()));
  EXPECT_FALSE(fs::exists(final_path()));
}

// Digests are compared as exact text, so an upper-case digest never equals the lower-case one
// computed. The partial file is deleted after each mismatch, so both attempts ask from byte 0.
TEST_F(Download, UpperCaseDigestNeverMatchesAndIsFetchedInFullEachTime) {
  std::string upper = sha_;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  HttpSource source(nginx().url());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto got = fetch(source, upper);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is<patch_error::HashMismatch>());
    EXPECT_FALSE(fs::exists(staging_ / (upper + ".part")));
  }
  const auto log = nginx().requests(2);
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) EXPECT_EQ(r.range, "bytes=0-");
}

// The first call is cut after 700,000 bytes: it fails with a transport Io error and the partial
// file holds those bytes. A second call through nginx resumes from byte 700,000.
TEST_F(Download, CutConnectionKeepsThePartialFileAndTheNextCallResumes) {
  FaultServer server;
  server.answer(kUrl, {.status = 206, .body = content_, .cut_after = 700'000});
  HttpSource cut_source(server.url());
  auto got = fetch(cut_source);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<patch_error::Io>());
  EXPECT_TRUE(patch_error_text(got.error()).starts_with("io error: transport: ")) << patch_error_text(got.error());
  EXPECT_FALSE(fs::exists(final_path()));
  EXPECT_EQ(test::read_file(part_path()), content_.substr(0, 700'000));

  HttpSource source(nginx().url());
  calls_ = {};
  got = fetch(source);
  expect_staged(got, 700'000);
  const auto log = nginx().requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].range, "bytes=700000-");
}

TEST_F(Download, StalledTransferFailsAndKeepsWhatArrived) {
  FaultServer server;
  server.answer(kUrl, {.status = 206, .body = content_, .stall_after = 5000});
  // The second argument gives the source a two-second time limit. The server goes silent after
  // 5000 bytes, so the call fails as a transport error and the partial file keeps those 5000
  // bytes.
  HttpSource source(server.url(), std::chrono::seconds(2));
  auto got = fetch(source);
  ASSERT_FALSE(got);
  EXPECT_TRUE(patch_error_text(got.error()).starts_with("io error: transport: ")) << patch_error_text(got.error());
  EXPECT_EQ(test::read_file(part_path()), content_.substr(0, 5000));
}

// A 404 comes before any byte arrives, so the partial file stays as it was and no callback runs.
TEST_F(Download, RefusingSourceLeavesThePartialFileAsItIs) {
  write_part("0123456789");
  HttpSource source(nginx().url());
  auto got = fetch(source, sha_, kSize, "/files/missing.bin");
  ASSERT_FALSE(got);
  EXPECT_EQ(patch_error_text(got.error()), "io error: http 404");
  EXPECT_EQ(test::read_file(part_path()), "0123456789");
  EXPECT_FALSE(fs::exists(final_path()));
  EXPECT_TRUE(calls_.order.empty());
}

TEST_F(Download, UnusableDigestTextIsRefusedBeforeAnythingIsTouched) {
  FaultServer server;
  HttpSource source(server.url());
  // Names that are empty, dot names, contain a slash or backslash, start at a root, or look like a
  // drive prefix are refused. This happens before the staging folder is created, a request is sent
  // or a callback runs.
  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b", "/abs", "\\abs", "C:x", "../x"}) {
    auto got = fetch(source, bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().is<patch_error::Other>()) << bad;
    EXPECT_EQ(patch_error_text(got.error()), "unsafe staging name in manifest: " + std::string(bad));
  }
  EXPECT_FALSE(fs::exists(staging_));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(calls_.order.empty());
}

TEST_F(Download, StagingFolderThatCannotBeCreatedIsAnIoError) {
  // A regular file sits where the staging folder should be, so creating the folder fails, reported
  // as Io.
  test::write_file(staging_, "a file where the folder should be");
  LocalDirSource source(www_.path());
  auto got = fetch(source);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<patch_error::Io>()) << patch_error_text(got.error());
}

}  // namespace
}  // namespace orvane
