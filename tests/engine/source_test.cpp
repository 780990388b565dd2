/*
 * Tests the two ContentSource kinds: LocalDirSource, which reads files under a root folder, and
 * HttpSource, which fetches them from a base URL with open-ended Range requests. Both are driven
 * through open_range, which returns a ByteReader starting at an offset, and through len. drain and
 * read_all pull a reader to its end, so each case compares one string of bytes or error text. The
 * HTTP tests run against an nginx fixture and a scripted FaultServer whose log gives each
 * request's method, path, Range, Accept-Encoding and connection.
 */
#include "orvane/engine/source.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "fault_server.hpp"
#include "nginx_fixture.hpp"
#include "test_certs.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

using test::FaultAnswer;
using test::FaultServer;
using test::NginxFixture;
using test::TempDir;

// Reads a reader to its end in pieces of `chunk` bytes; the first error ends it.
struct Drained {
  // Everything read before the reader stopped, kept even when an error ended the reading.
  std::string bytes;
  // Set only when a read failed; empty means the reader reported its end with a zero-byte read.
  std::optional<IoError> error;
};
// A zero count is the end of the body; the buffer is reused, so only the first n bytes of each
// read are appended.
Drained drain(ByteReader& reader, std::size_t chunk = 64 * 1024) {
  Drained out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    auto n = reader.read(buf);
    if (!n) {
      out.error = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.bytes.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// Opens at offset and drains the reader; failures come back as text prefixed "open failed: " or
// "read failed: ", so one EXPECT_EQ against the wanted bytes also shows which step went wrong.
std::string read_all(ContentSource& source, std::string_view rel, std::uint64_t offset, std::size_t chunk = 64 * 1024) {
  auto reader = source.open_range(rel, offset);
  if (!reader) return "open failed: " + reader.error().text();
  Drained d = drain(**reader, chunk);
  if (d.error) return "read failed: " + d.error->text();
  return d.bytes;
}

// Returns "no error" when the open succeeds, so a test expecting an error text sees a plain
// mismatch.
std::string open_error(ContentSource& source, std::string_view rel, std::uint64_t offset) {
  auto reader = source.open_range(rel, offset);
  return reader ? std::string("no error") : reader.error().text();
}

// ---- LocalDirSource ----

TEST(LocalDirSource, LeadingSlashesAndBothSeparatorsNameTheSameFile) {
  TempDir root;
  test::write_file(root / "a.bin", "alpha");
  test::write_file(root / "sub" / "b.bin", "beta");
  LocalDirSource source(root.path());
  struct Case {
    std::string_view rel;
    std::string_view want;
  };
  // Each spelling names a file under the root: leading slashes, doubled slashes and backslashes
  // are all taken as separators, and len must agree with the bytes read.
  for (const Case c : {Case{"a.bin", "alpha"}, Case{"/a.bin", "alpha"}, Case{"//a.bin", "alpha"},
                       Case{"sub/b.bin", "beta"}, Case{"/sub\\b.bin", "beta"}, Case{"sub//b.bin", "beta"}}) {
    EXPECT_EQ(read_all(source, c.rel, 0), c.want) << c.rel;
    auto len = source.len(c.rel);
    ASSERT_TRUE(len) << c.rel;
    EXPECT_EQ(*len, c.want.size()) << c.rel;
  }
}

TEST(LocalDirSource, ReadsFromTheOffsetAndYieldsNothingAtOrPastTheEnd) {
  TempDir root;
  test::write_file(root / "a.bin", "0123456789");
  LocalDirSource source(root.path());
  struct Case {
    std::uint64_t offset;
    std::string_view want;
  };
  for (const Case c :
       {Case{0, "0123456789"}, Case{3, "3456789"}, Case{9, "9"}, Case{10, ""}, Case{11, ""}, Case{1u << 31, ""}}) {
    EXPECT_EQ(read_all(source, "/a.bin", c.offset), c.want) << c.offset;
  }
}

TEST(LocalDirSource, RefusesPathsThatLeaveTheRootBeforeOpeningAnything) {
  TempDir base;
  test::write_file(base / "outside.bin", "secret");
  test::write_file(base / "root" / "inside.bin", "ok");
  LocalDirSource source(base / "root");
  // Each name leaves the root, is absolute or drive-relative in Windows form, goes through "..",
  // names the root itself or holds a NUL, kept by the explicit length 3. All of them are expected
  // to be refused, even "inside.bin/../inside.bin", which would end up inside.
  for (std::string_view rel : std::initializer_list<std::string_view>{
           "../outside.bin", "/../outside.bin", "//../outside.bin", "sub/../../outside.bin", "\\outside.bin",
           "/\\outside.bin", "C:outside.bin", "C:\\outside.bin", "inside.bin/../inside.bin", "", "/",
           std::string_view("a\0b", 3)}) {
    auto reader = source.open_range(rel, 0);
    EXPECT_FALSE(reader) << rel;
    auto len = source.len(rel);
    EXPECT_FALSE(len) << rel;
    // After a failed EXPECT_FALSE the reader holds a value, so error() must not be called on it.
    if (reader) continue;
    // A refusal must carry no resume outcome, so a caller cannot take it for a resumable HTTP
    // answer.
    EXPECT_FALSE(resume_outcome_of(reader.error())) << rel;
    EXPECT_NE(reader.error().text().find("outside the origin folder"), std::string::npos) << rel;
  }
}

TEST(LocalDirSource, MissingFileGivesTheSystemNotFoundError) {
  TempDir root;
  LocalDirSource source(root.path());
  auto reader = source.open_range("/nope.bin", 0);
  ASSERT_FALSE(reader);
  EXPECT_TRUE(reader.error().is_not_found());
  // The text must match what IoError::from_os gives for the platform's own file-not-found code,
  // which test::os_codes supplies for each system.
  EXPECT_EQ(reader.error().text(), IoError::from_os(test::os_codes().file_not_found).text());
  auto len = source.len("/nope.bin");
  ASSERT_FALSE(len);
  EXPECT_TRUE(len.error().is_not_found());
}

// ---- URLs and the resume outcome ----

TEST(HttpSourceUrl, DropsTrailingSlashesOfTheBaseAndGluesRelUnchanged) {
  struct Case {
    std::string_view base;
    std::string_view rel;
    std::string_view want;
  };
  // Trailing slashes come off the base and rel is appended as it is: "a.bin" without a slash glues
  // into "patcha.bin", "//a.bin" keeps both slashes, and space, '?' and '#' are not escaped.
  for (const Case c :
       {Case{"http://h/patch///", "/a.bin", "http://h/patch/a.bin"},
        Case{"http://h/patch", "a.bin", "http://h/patcha.bin"}, Case{"http://h/patch/", "a.bin", "http://h/patcha.bin"},
        Case{"http://h", "/manifest.json", "http://h/manifest.json"},
        Case{"https://h:8443/x/", "/a b?c#d", "https://h:8443/x/a b?c#d"},
        Case{"http://h/", "//a.bin", "http://h//a.bin"}}) {
    HttpSource source{std::string(c.base)};
    EXPECT_EQ(source.url_for(c.rel), c.want) << c.base << " + " << c.rel;
    // base_url keeps the base as given, trailing slashes included.
    EXPECT_EQ(source.base_url(), c.base);
  }
}

TEST(ResumeOutcome, IsRecognisedByThePayloadTypeNotByKindOrText) {
  // resume_error builds an IoError of the given kind whose payload holds the outcome, and
  // resume_outcome_of reads it back from there.
  const IoError restart = resume_error(IoKind::Other, ResumeOutcome::RestartFromZero);
  const IoError complete = resume_error(IoKind::Other, ResumeOutcome::AlreadyComplete);
  EXPECT_EQ(restart.text(), "range ignored (HTTP 200); restart from 0");
  EXPECT_EQ(complete.text(), "range not satisfiable (HTTP 416); complete");
  EXPECT_EQ(restart.kind(), IoKind::Other);
  EXPECT_EQ(resume_outcome_of(restart), ResumeOutcome::RestartFromZero);
  EXPECT_EQ(resume_outcome_of(complete), ResumeOutcome::AlreadyComplete);
  EXPECT_EQ(resume_outcome_debug_name(ResumeOutcome::RestartFromZero), "RestartFromZero");
  EXPECT_EQ(resume_outcome_debug_name(ResumeOutcome::AlreadyComplete), "AlreadyComplete");
  // Same kind and text, but no payload: not a resume outcome.
  const IoError lookalike = IoError::with_message(IoKind::Other, "range not satisfiable (HTTP 416); complete");
  EXPECT_FALSE(resume_outcome_of(lookalike));
  // A payload of another type is not an outcome either.
  EXPECT_FALSE(resume_outcome_of(IoError::with_payload(IoKind::Other, std::string("x"), "x")));
}

// ---- HttpSource against nginx ----

class HttpSourceNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3 MiB plus 17 bytes, so 1 MiB reads end with a short one; the file is written under files/
    // before nginx starts serving www_.
    content_ = test::random_content(3 * 1024 * 1024 + 17, 7);
    test::write_file(www_ / "files" / "a.bin", content_);
    nginx_ = std::make_unique<NginxFixture>(www_.path());
  }
  // Declared before nginx_, so members are destroyed in reverse order and the server is gone
  // before the folder it serves is removed.
  TempDir www_;
  std::string content_;
  std::unique_ptr<NginxFixture> nginx_;
};

TEST_F(HttpSourceNginx, ReadsFromEveryOffsetWithAnOpenRange) {
  // The trailing slash is trimmed from the base, so "/files/a.bin" yields a single slash in the
  // URL.
  HttpSource source(nginx_->url() + "/");
  EXPECT_EQ(read_all(source, "/files/a.bin", 0), content_);
  EXPECT_EQ(read_all(source, "/files/a.bin", 1000000), content_.substr(1000000));
  // Tiny and odd reads walk the held-back bytes piece by piece.
  EXPECT_EQ(read_all(source, "/files/a.bin", content_.size() - 300000, 7), content_.substr(content_.size() - 300000));
  // Each open sends one request with an open-ended Range from its offset, which nginx answers with
  // 206.
  const auto log = nginx_->requests(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].range, "bytes=0-");
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[1].range, "bytes=1000000-");
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(log[2].path, "/files/a.bin");
}

TEST_F(HttpSourceNginx, EachReadFillsTheBufferUntilTheBodyEnds) {
  HttpSource source(nginx_->url());
  auto reader = source.open_range("/files/a.bin", 0);
  ASSERT_TRUE(reader) << reader.error().text();
  std::vector<std::uint8_t> buf(1 << 20);
  std::vector<std::size_t> sizes;
  std::string got;
  for (;;) {
    auto n = (*reader)->read(buf);
    ASSERT_TRUE(n) << n.error().text();
    sizes.push_back(*n);
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  // 3 MiB + 17 bytes read into a 1 MiB buffer give three full reads, the 17-byte tail and then 0
  // for the end; a read comes back short only when the body runs out.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1 << 20, 1 << 20, 1 << 20, 17, 0}));
  EXPECT_TRUE(got == content_);
}

TEST_F(HttpSourceNginx, CompleteRangeIsAlreadyCompleteAndMissingFileIsHttp404) {
  HttpSource source(nginx_->url());
  // An offset equal to the length makes nginx answer 416, which becomes AlreadyComplete rather
  // than a plain failure.
  auto at_end = source.open_range("/files/a.bin", content_.size());
  ASSERT_FALSE(at_end);
  EXPECT_EQ(resume_outcome_of(at_end.error()), ResumeOutcome::AlreadyComplete);
  EXPECT_EQ(at_end.error().text(), "range not satisfiable (HTTP 416); complete");
  // Other error statuses become "http <status>" with no outcome.
  EXPECT_EQ(open_error(source, "/files/missing.bin", 0), "http 404");
  auto len = source.len("/files/a.bin");
  ASSERT_TRUE(len);
  EXPECT_EQ(*len, content_.size());
}

// ---- HttpSource against the fault server ----

TEST(HttpSourceStatus, FollowsTheStatusTable) {
  struct Case {
    int status;
    std::uint64_t offset;
    std::string_view want;  // the body, or the error text
    bool ok;
    std::optional<ResumeOutcome> outcome;
  };
  // 206 is taken at any offset and 200 only at offset 0; at offset 1 a 200 means the Range was
  // ignored, hence RestartFromZero. 416 is AlreadyComplete at any offset; 4xx and 5xx give "http
  // <status>", any other status "unexpected status <status>", all of kind Other.
  const Case cases[] = {
      {206, 0, "body", true, {}},
      {206, 5, "body", true, {}},
      {200, 0, "body", true, {}},
      {200, 1, "range ignored (HTTP 200); restart from 0", false, ResumeOutcome::RestartFromZero},
      {416, 0, "range not satisfiable (HTTP 416); complete", false, ResumeOutcome::AlreadyComplete},
      {416, 9, "range not satisfiable (HTTP 416); complete", false, ResumeOutcome::AlreadyComplete},
      {404, 0, "http 404", false, {}},
      {500, 3, "http 500", false, {}},
      {403, 0, "http 403", false, {}},
      {204, 0, "unexpected status 204", false, {}},
      {304, 4, "unexpected status 304", false, {}},
      {302, 0, "unexpected status 302", false, {}},  // no Location: nothing to follow
  };
  FaultServer server;
  HttpSource source(server.url());
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets its own path, so the log's last entry belongs to it.
    const std::string path = "/c" + std::to_string(i++);
    // 204 and 304 carry no body in HTTP, so none is sent.
    server.answer(path, {.status = c.status, .body = c.status == 204 || c.status == 304 ? "" : "body"});
    auto reader = source.open_range(path, c.offset);
    ASSERT_EQ(reader.has_value(), c.ok) << c.status << " @" << c.offset;
    if (c.ok) {
      Drained d = drain(**reader);
      EXPECT_FALSE(d.error);
      EXPECT_EQ(d.bytes, c.want);
    } else {
      EXPECT_EQ(reader.error().text(), c.want);
      EXPECT_EQ(reader.error().kind(), IoKind::Other);
      EXPECT_EQ(resume_outcome_of(reader.error()), c.outcome);
    }
    const auto log = server.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().path, path);
    // Every request asks for the open-ended range "bytes=<offset>-", whatever the answer.
    EXPECT_EQ(log.back().range, "bytes=" + std::to_string(c.offset) + "-");
  }
}

TEST(HttpSourceStatus, PartialContentIsTakenAsAskedWhateverRangeItClaims) {
  FaultServer server;
  // The body is taken as the bytes from the asked offset 50, though its Content-Range claims bytes
  // 0-4.
  server.answer("/a.bin", {.status = 206, .body = "whole", .headers = {{"Content-Range", "bytes 0-4/99"}}});
  HttpSource source(server.url());
  EXPECT_EQ(read_all(source, "/a.bin", 50), "whole");
}

TEST(HttpSourceClient, FollowsUpToFiveRedirectsWithTheRangeOnEachRequest) {
  // Hops alternate between 302 and 301. Up to five redirects are followed, each request repeating
  // "bytes=3-"; from six hops on, the open fails with a transport error after six requests: the
  // first plus five followed hops.
  for (int hops = 1; hops <= 7; ++hops) {
    FaultServer server;
    for (int i = 0; i < hops; ++i) {
      server.answer("/r" + std::to_string(i), test::redirect_to("/r" + std::to_string(i + 1), i % 2 ? 301 : 302));
    }
    server.answer("/r" + std::to_string(hops), {.status = 206, .body = "landed"});
    HttpSource source(server.url());
    auto reader = source.open_range("/r0", 3);
    if (hops <= 5) {
      ASSERT_TRUE(reader) << hops << ": " << reader.error().text();
      EXPECT_EQ(drain(**reader).bytes, "landed");
      const auto log = server.requests();
      ASSERT_EQ(log.size(), static_cast<std::size_t>(hops + 1));
      for (const auto& r : log) EXPECT_EQ(r.range, "bytes=3-") << r.path;
    } else {
      ASSERT_FALSE(reader) << hops;
      EXPECT_TRUE(reader.error().text().starts_with("transport: ")) << reader.error().text();
      EXPECT_FALSE(resume_outcome_of(reader.error()));
      EXPECT_EQ(server.requests().size(), 6u);
    }
  }
}

TEST(HttpSourceClient, AcceptsAndDecodesGzip) {
  // 1000 random bytes followed by 200000 'z' bytes, read back in 1000-byte pieces.
  const std::string text = test::random_content(1000, 3) + std::string(200000, 'z');
  FaultServer server;
  server.answer("/g.txt", {.status = 200, .body = test::gzip_bytes(text), .headers = {{"Content-Encoding", "gzip"}}});
  HttpSource source(server.url());
  EXPECT_EQ(read_all(source, "/g.txt", 0, 1000), text);
  ASSERT_EQ(server.requests().size(), 1u);
  // The request advertises gzip, and the reader yields the decoded text for a 200 at offset 0.
  EXPECT_EQ(server.requests()[0].accept_encoding, "gzip");
}

TEST(HttpSourceClient, HighlyCompressedBodyComesThroughSmallReadsIntact) {
  // One network read inflates to far more than the reader holds back: the transfer pauses
  // and resumes many times.
  std::string text = std::string(16u << 20, '\0') + test::random_content(5000, 4);
  FaultServer server;
  server.answer("/z.bin", {.status = 206, .body = test::gzip_bytes(text), .headers = {{"Content-Encoding", "gzip"}}});
  HttpSource source(server.url());
  const std::string got = read_all(source, "/z.bin", 0, 1000);
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST(HttpSourceClient, CutOrStalledBodyReturnsWhatArrivedAndFailsOnTheNextRead) {
  const std::string body = test::random_content(100000, 5);
  FaultServer server;
  server.answer("/cut.bin", {.status = 206, .body = body, .cut_after = 1000});
  server.answer("/stall.bin", {.status = 206, .body = body, .stall_after = 3});
  // The second argument is the stall limit, here one second, so the stalled case fails quickly.
  HttpSource source(server.url(), std::chrono::seconds(1));
  for (const auto& [path, arrived] : {std::pair{"/cut.bin", 1000}, std::pair{"/stall.bin", 3}}) {
    auto reader = source.open_range(path, 0);
    ASSERT_TRUE(reader) << reader.error().text();
    std::vector<std::uint8_t> buf(1 << 20);
    auto first = (*reader)->read(buf);
    ASSERT_TRUE(first) << path << ": " << first.error().text();
    // The first read returns the bytes that did arrive, 1000 or 3, instead of the error.
    ASSERT_EQ(*first, static_cast<std::size_t>(arrived)) << path;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *first), body.substr(0, *first)) << path;
    // The failure repeats on each later read and is never turned into an end of body.
    for (int again = 0; again < 2; ++again) {
      auto next = (*reader)->read(buf);
      ASSERT_FALSE(next) << path;
      EXPECT_TRUE(next.error().text().starts_with("transport: ")) << next.error().text();
    }
  }
}

// A reader let go before its body ended: a short rest that comes soon is let run out, so the
// connection serves the next request; a long or late one is cut off with its connection.
TEST(HttpSourceClient, ReaderLetGoBeforeTheEndKeepsTheConnectionOnlyWhenLittleIsLeft) {
  using std::chrono::milliseconds;
  constexpr std::size_t kRead = 2u << 20;  // what the reader takes before letting go
  struct Case {
    std::string_view doc;
    std::size_t rest;
    milliseconds rest_after;
    bool same_connection;
  };
  // In the two short cases 100 bytes remain after a pause of 200 ms or 4 s; in the long case 128
  // MiB remain, sent without a pause.
  const Case cases[] = {
      {"a short rest, soon", 100, milliseconds(200), true},
      {"a short rest, late", 100, milliseconds(4000), false},
      // Far longer than the socket buffers between the two sides (tens of MiB here, deeper under
      // Wine), which the server counts as sent though nobody read them.
      {"a long rest", 128u << 20, milliseconds(0), false},
  };
  for (const Case& c : cases) {
    FaultServer server;
    server.answer(
        "/a.bin",
        {.status = 206, .body = std::string(kRead + c.rest, 'a'), .pause_after = kRead, .pause_for = c.rest_after});
    server.answer("/b.bin", {.status = 206, .body = "next"});
    HttpSource source(server.url());
    {
      auto reader = source.open_range("/a.bin", 0);
      ASSERT_TRUE(reader) << reader.error().text();
      std::vector<std::uint8_t> buf(kRead);
      ASSERT_EQ((*reader)->read(buf).value_or(0), kRead) << c.doc;
      // Only the letting go is timed: it must not wait for a late rest.
      const auto released = std::chrono::steady_clock::now();
      // Destroys the reader with the rest of its body still unread.
      reader->reset();
      // Letting go must finish within 3 s, even when the rest comes only after 4 s.
      EXPECT_LT(std::chrono::steady_clock::now() - released, milliseconds(3000)) << c.doc;
    }
    EXPECT_EQ(read_all(source, "/b.bin", 0), "next");
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    // Connection ids in the log tell whether /b.bin went over the connection /a.bin used.
    EXPECT_EQ(log[1].connection == log[0].connection, c.same_connection) << c.doc;
    if (c.rest > kRead) {
      // The long rest was cut off: the server counts less than half of it as sent.
      EXPECT_LT(server.body_bytes_sent(), kRead + c.rest / 2) << c.doc;
    }
  }
}

TEST(HttpSourceClient, BodyWithoutLengthEndsWhenTheServerCloses) {
  FaultServer server;
  // Without Content-Length, the body ends when the server closes the connection.
  server.answer("/open.bin", {.status = 206, .body = "to the end", .omit_content_length = true});
  HttpSource source(server.url());
  EXPECT_EQ(read_all(source, "/open.bin", 0), "to the end");
}

TEST(HttpSourceClient, SilentServerFailsWithATransportErrorAfterTheStallLimit) {
  FaultServer server;
  // The stall case sends 10 bytes and then nothing under a two-second limit; the hang case never
  // answers at all.
  server.answer("/stall.bin", {.status = 206, .body = std::string(100000, 's'), .stall_after = 10});
  server.answer("/hang.bin", {.hang = true});
  HttpSource source(server.url(), std::chrono::seconds(2));
  auto reader = source.open_range("/stall.bin", 0);
  ASSERT_TRUE(reader) << reader.error().text();
  Drained d = drain(**reader);
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(d.error->text().starts_with("transport: ")) << d.error->text();
  // The ten bytes that arrived are kept ahead of the error.
  EXPECT_EQ(d.bytes, std::string(10, 's'));
  const std::string hang = open_error(source, "/hang.bin", 0);
  EXPECT_TRUE(hang.starts_with("transport: ")) << hang;
}

TEST(HttpSourceClient, UnreachableOrInvalidOriginsAreTransportErrors) {
  std::uint16_t closed_port = 0;
  { closed_port = FaultServer().port(); }  // listening no more
  // A closed port, a URL with no host, and the ftp and file schemes must each fail as transport
  // errors with some detail, for both open_range and len.
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(closed_port), std::string("http://"),
                                  std::string("ftp://127.0.0.1:1"), std::string("file:///etc")}) {
    HttpSource source(base);
    const std::string text = open_error(source, "/passwd", 0);
    EXPECT_TRUE(text.starts_with("transport: ")) << base << ": " << text;
    EXPECT_GT(text.size(), std::string_view("transport: ").size()) << base;
    auto len = source.len("/passwd");
    ASSERT_FALSE(len) << base;
    EXPECT_TRUE(len.error().text().starts_with("transport: ")) << base;
  }
}

TEST(HttpSourceClient, IgnoresProxiesFromTheEnvironment) {
  FaultServer server;
  server.answer("/a.bin", {.status = 206, .body = "direct"});
  // Every proxy variable points at a local port, so a client that used them would not reach the
  // server.
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  // A list keeps each ScopedEnv in place as more are added; each one restores its variable when
  // the list is destroyed.
  std::list<test::ScopedEnv> env;
  for (const char* name : names) env.emplace_back(name, "http://127.0.0.1:9");
  env.emplace_back("no_proxy", std::nullopt);
  env.emplace_back("NO_PROXY", std::nullopt);
  HttpSource source(server.url());
  EXPECT_EQ(read_all(source, "/a.bin", 0), "direct");
}

TEST(HttpSourceClient, ReusesOneConnectionAcrossRequests) {
  FaultServer server;
  server.answer("/a.bin", {.status = 206, .body = "one"});
  server.answer("/b.bin", {.status = 206, .body = "two"});
  HttpSource source(server.url());
  EXPECT_EQ(read_all(source, "/a.bin", 0), "one");
  EXPECT_EQ(read_all(source, "/b.bin", 0), "two");
  EXPECT_TRUE(source.len("/a.bin"));
  EXPECT_EQ(read_all(source, "/a.bin", 0), "one");
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  // Three GETs and the HEAD sent by len all ran on connection 0.
  for (const auto& r : log) EXPECT_EQ(r.connection, 0) << r.method << " " << r.path;
  // A second source never shares the first one's connection.
  HttpSource other(server.url());
  EXPECT_EQ(read_all(other, "/a.bin", 0), "one");
  EXPECT_EQ(server.requests().back().connection, 1);
}

TEST(HttpSourceClient, ReaderPullsTheBodyInsteadOfBufferingIt) {
  // Far larger than the socket buffers, which hold tens of MiB the reader never asked for.
  const std::size_t size = 128u << 20;
  FaultServer server;
  server.answer("/big.bin", {.status = 206, .body = std::string(size, 'b')});
  HttpSource source(server.url());
  auto reader = source.open_range("/big.bin", 0);
  ASSERT_TRUE(reader) << reader.error().text();
  // Nothing moves the transfer but a read, so the sender soon waits on full socket buffers.
  std::vector<std::uint8_t> buf(1024);
  std::size_t taken = 0;
  // Eight 1 KiB reads with 100 ms rests give the server time to send all it can, yet it must have
  // sent less than half of the 128 MiB.
  for (int i = 0; i < 8; ++i) {
    auto n = (*reader)->read(buf);
    ASSERT_TRUE(n);
    taken += *n;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(server.body_bytes_sent(), size / 2);
  Drained d = drain(**reader, 1 << 20);
  EXPECT_FALSE(d.error);
  // The rest comes through whole: the bytes taken plus the bytes drained make up the full body.
  EXPECT_EQ(d.bytes.size() + taken, size);
}

TEST(HttpSourceLen, TakesContentLengthByTheRule) {
  struct Case {
    int status;
    std::optional<std::string> header;  // nullopt: no Content-Length at all
    std::optional<std::uint64_t> want;
  };
  // Surrounding spaces and a leading '+' are accepted; '-', trailing characters, an empty value or
  // 2^64, one past the largest uint64, give no length but still succeed. The status is not
  // checked, so the 404 still yields 9.
  const Case cases[] = {
      {200, " 12 ", 12},
      {200, "+12", 12},
      {200, "12", 12},
      {200, "-1", std::nullopt},
      {200, "12a", std::nullopt},
      {200, "", std::nullopt},
      {200, "18446744073709551616", std::nullopt},
      {200, "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {404, "9", 9},
      {200, std::nullopt, std::nullopt},
  };
  FaultServer server;
  HttpSource source(server.url());
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = "/len" + std::to_string(i++);
    // A case with no header value is sent with no Content-Length line at all.
    FaultAnswer a{.status = c.status, .content_length = c.header, .omit_content_length = !c.header};
    server.answer(path, a);
    auto len = source.len(path);
    ASSERT_TRUE(len) << path << ": " << len.error().text();
    EXPECT_EQ(*len, c.want) << "Content-Length: [" << c.header.value_or("none") << "]";
    // len asks with HEAD and sends no Range.
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(server.requests().back().range, "");
  }
}

// ---- HTTPS trust ----

TEST(HttpSourceTls, BuiltInRootsAreTheBundleGivenToTheBuild) {
  const std::string bundle = test::read_file(test::trusted_roots_file());
  ASSERT_NE(bundle.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  // builtin_trusted_roots must equal the bundle file byte for byte.
  EXPECT_TRUE(builtin_trusted_roots() == bundle);
}

class HttpSourceTlsServer : public ::testing::Test {
 protected:
  // Each test writes content_ into www_, which nginx serves; dir_ holds the certificates and keys.
  void SetUp() override { test::write_file(www_ / "a.bin", content_); }
  TempDir dir_;
  TempDir www_;
  std::string content_ = test::random_content(300000, 21);
};

TEST_F(HttpSourceTlsServer, TrustsOnlyTheRootsItWasGiven) {
  const test::CertificateAuthority ours(dir_ / "ours", "Orvane Test Root");
  const test::CertificateAuthority other(dir_ / "other", "Other Test Root");
  struct Case {
    std::string_view doc;
    test::IssuedCertificate server;
    std::optional<std::string> roots;  // nullopt: the built-in set
    bool accepted;
  };
  const Case cases[] = {
      {"signed by the given root", ours.issue(dir_ / "good", "127.0.0.1"), ours.pem(), true},
      {"signed by another root", other.issue(dir_ / "foreign", "127.0.0.1"), ours.pem(), false},
      {"one of several given roots", other.issue(dir_ / "foreign2", "127.0.0.1"), ours.pem() + other.pem(), true},
      {"named for another host", ours.issue(dir_ / "elsewhere", "elsewhere.invalid"), ours.pem(), false},
      {"a test root against the built-in set", ours.issue(dir_ / "builtin", "127.0.0.1"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    // One nginx per case, serving www_ with that case's certificate.
    NginxFixture nginx(www_.path(), NginxFixture::Tls{c.server.certificate, c.server.key});
    std::unique_ptr<HttpSource> source =
        c.roots ? std::make_unique<HttpSource>(nginx.url(), *c.roots) : std::make_unique<HttpSource>(nginx.url());
    auto reader = source->open_range("/a.bin", 0);
    ASSERT_EQ(reader.has_value(), c.accepted) << c.doc << ": " << (reader ? "" : reader.error().text());
    if (c.accepted) {
      EXPECT_TRUE(drain(**reader).bytes == content_) << c.doc;
      EXPECT_EQ(nginx.requests(1).size(), 1u) << c.doc;
    } else {
      EXPECT_TRUE(reader.error().text().starts_with("transport: ")) << c.doc << ": " << reader.error().text();
      // A refused server sees no HTTP request, since the handshake failed first.
      EXPECT_TRUE(nginx.requests().empty()) << c.doc;
    }
  }
}

// A redirect may move a fetch onto https or keep it there, never take it off: the plain hop would
// show what is fetched to anyone on the way, who could also stall it.
TEST_F(HttpSourceTlsServer, ARedirectFromHttpsToPlainHttpIsATransportFailure) {
  const test::CertificateAuthority ca(dir_ / "ca", "Orvane Test Root");
  const test::IssuedCertificate cert = ca.issue(dir_ / "server", "127.0.0.1");
  FaultServer plain;
  plain.answer("/a.bin", {.status = 206, .body = "plain copy"});
  // The third argument maps paths to redirect targets: two point to the plain server, one of them
  // with the scheme in capitals, and one is relative and stays on https.
  NginxFixture tls(www_.path(), NginxFixture::Tls{cert.certificate, cert.key},
                   {{"/to-plain", plain.url() + "/a.bin"},
                    {"/to-plain-upper", "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/a.bin"},
                    {"/to-https", "/a.bin"}});
  // The plain server's /up sends the client on to the https copy.
  plain.answer("/up", test::redirect_to(tls.url() + "/a.bin"));

  struct Case {
    std::string_view doc;
    std::string origin;
    std::string_view rel;
    bool accepted;
  };
  const Case cases[] = {
      {"https to http", tls.url(), "/to-plain", false},
      {"https to HTTP in capitals", tls.url(), "/to-plain-upper", false},
      {"https to https", tls.url(), "/to-https", true},
      {"http to https", plain.url(), "/up", true},
  };
  for (const Case& c : cases) {
    HttpSource source(c.origin, ca.pem());
    auto reader = source.open_range(c.rel, 0);
    ASSERT_EQ(reader.has_value(), c.accepted) << c.doc << ": " << (reader ? "" : reader.error().text());
    if (c.accepted) {
      EXPECT_TRUE(drain(**reader).bytes == content_) << c.doc;
    } else {
      EXPECT_TRUE(reader.error().text().starts_with("transport: ")) << c.doc << ": " << reader.error().text();
      EXPECT_FALSE(resume_outcome_of(reader.error())) << c.doc;
      // The text names the redirect, so this refusal can be told apart from a certificate failure.
      EXPECT_NE(reader.error().text().find("redirect"), std::string::npos) << c.doc << ": " << reader.error().text();
    }
  }
  // Nothing was ever asked of the plain server but the redirect up to https.
  for (const auto& r : plain.requests()) EXPECT_EQ(r.path, "/up");
}

TEST_F(HttpSourceTlsServer, RootTrustedByTheSystemIsNotTrusted) {
  const test::CertificateAuthority system_root(dir_ / "system", "System Test Root");
  const test::IssuedCertificate server = system_root.issue(dir_ / "server", "127.0.0.1");
  // The system store holds only this root: as the bundle file and as the hashed folder entry.
  const std::filesystem::path certs = dir_ / "certs";
  std::filesystem::create_directories(certs);
  const std::filesystem::path bundle = certs / "ca-certificates.crt";
  test::write_file(bundle, system_root.pem());
  // openssl prints the subject hash on its first line; "<hash>.0" is the name under which a hashed
  // certificate folder finds the root.
  const test::CommandResult hash =
      test::run_command({"openssl", "x509", "-hash", "-noout", "-in", system_root.certificate().string()});
  ASSERT_EQ(hash.exit_code, 0) << hash.output;
  test::write_file(certs / (hash.output.substr(0, hash.output.find('\n')) + ".0"), system_root.pem());
  NginxFixture nginx(www_.path(), NginxFixture::Tls{server.certificate, server.key});

  // with_system_certificates runs the lambda with the system store replaced by certs and returns
  // its text, or a text starting "unavailable: " when the store cannot be changed.
  const std::string out = test::with_system_certificates(certs, [&] {
    // The system's own client with its defaults trusts the server: the root is the system's...
    const test::CommandResult system = test::fetch_with_system_client(nginx.url() + "/a.bin");
    // ...and nothing the environment can point the TLS library at changes our answer.
    const test::ScopedEnv cert_file("SSL_CERT_FILE", bundle.string());
    const test::ScopedEnv cert_dir("SSL_CERT_DIR", certs.string());
    const test::ScopedEnv curl_bundle("CURL_CA_BUNDLE", bundle.string());
    HttpSource source(nginx.url());
    auto reader = source.open_range("/a.bin", 0);
    // Both answers go into one string: "system <exit code> <output>", then "\nours " and either
    // "accepted" or the error text.
    return "system " + std::to_string(system.exit_code) + " " + system.output + "\nours " +
           (reader ? std::string("accepted") : reader.error().text());
  });
  if (out.starts_with("unavailable: "))
    GTEST_SKIP() << "the system's certificate store cannot be changed here: " << out;
  // The system client must succeed with exit code 0 and no output.
  EXPECT_TRUE(out.starts_with("system 0 \n")) << out;
  // 6 is the length of "\nours ", so ours starts at HttpSource's own result.
  const std::string ours = out.substr(out.find("\nours ") + 6);
  EXPECT_TRUE(ours.starts_with("transport: ")) << ours;
  EXPECT_NE(ours.find("certificate"), std::string::npos) << ours;
}

}  // namespace
}  // namespace orvane
