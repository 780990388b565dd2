#include "orvane/backend/manifest_fetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "backend_fixture.hpp"
#include "nginx_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::BackendWorld;

TEST(MakeSource, PicksHttpOnlyForTheExactLowerCaseSchemes) {
  struct Case {
    std::string_view origin;
    bool http;
  };
  const Case cases[] = {
      {"http://", true},
      {"https://", true},
      {"https://cdn.example.test/live/", true},
      {"https:/", false},
      {"HTTP://example.test", false},
      {"Https://example.test", false},
      {" http://example.test", false},
      {"ftp://example.test", false},
      {"", false},
      {"/srv/origin", false},
      {"C:\\origin", false},
  };
  for (const Case& c : cases) {
    const auto source = make_source(c.origin);
    if (c.http) {
      auto* http = dynamic_cast<HttpSource*>(source.get());
      ASSERT_NE(http, nullptr) << c.origin;
      EXPECT_EQ(http->base_url(), c.origin);
    } else {
      auto* local = dynamic_cast<LocalDirSource*>(source.get());
      ASSERT_NE(local, nullptr) << c.origin;
      EXPECT_EQ(local->root(), fs::path(c.origin));
    }
  }
}

// Hands out `content` a few bytes at a time and announces `hint` as its size.
class HintedSource final : public ContentSource {
 public:
  HintedSource(std::string content, std::optional<std::uint64_t> hint) : content_(std::move(content)), hint_(hint) {}
  IoResult<std::unique_ptr<ByteReader>> open_range(std::string_view, std::uint64_t) override {
    return std::unique_ptr<ByteReader>(std::make_unique<Reader>(content_, hint_));
  }
  IoResult<std::optional<std::uint64_t>> len(std::string_view) override { return hint_; }

 private:
  class Reader final : public ByteReader {
   public:
    Reader(std::string_view rest, std::optional<std::uint64_t> hint) : rest_(rest), hint_(hint) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
      const std::size_t n = std::min({buf.size(), rest_.size(), std::size_t{7}});
      std::copy_n(rest_.begin(), n, buf.begin());
      rest_.remove_prefix(n);
      return n;
    }
    std::optional<std::uint64_t> size_hint() const override { return hint_; }

   private:
    std::string_view rest_;
    std::optional<std::uint64_t> hint_;
  };
  std::string content_;
  std::optional<std::uint64_t> hint_;
};

TEST(FetchBytes, ReadsTheWholeContentWhateverTheSizeHintSays) {
  std::string big(200 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const std::optional<std::uint64_t> hints[] = {
      std::nullopt, 0, 1, big.size() - 1, big.size(), big.size() + 1, std::uint64_t{1} << 62,
  };
  for (const std::string& content : {std::string(), std::string("x"), big}) {
    for (const auto& hint : hints) {
      HintedSource source(content, hint);
      auto bytes = fetch_bytes(source, "/manifest.json");
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content)
          << content.size() << " bytes, hint " << (hint ? std::to_string(*hint) : "none");
    }
  }
}

TEST(PublicKeyLine, IsTheLastNonBlankLineTrimmed) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"untrusted comment: k\nRWQkey\n", "RWQkey"},
      {"untrusted comment: k\r\nRWQkey\r\n\r\n  \n", "RWQkey"},
      {"untrusted comment: k\n  RWQkey \t", "RWQkey"},
      {"RWQkey", "RWQkey"},
      {"", ""},
      {"\n \n\t\n", ""},
      // White space is Unicode's White_Space, as the signature check trims the key.
      {"untrusted comment: k\nRWQkey\n\u3000\n", "RWQkey"},
      {"untrusted comment: k\n\u00A0RWQkey\u2003\u0085", "RWQkey"},
  };
  for (const Case& c : cases) EXPECT_EQ(public_key_line(c.text), c.want) << c.text;
}

TEST(Utf8ErrorText, NamesTheFirstBadSequence) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain ascii \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {std::string("0123456789\xFF rest"), "invalid utf-8 sequence of 1 bytes from index 10"},
      {std::string("0123456\xE2\x82"), "incomplete utf-8 byte sequence from index 7"},
      {std::string("0123456\xF0"), "incomplete utf-8 byte sequence from index 7"},
      {std::string("ab\xE2\x82\x41"), "invalid utf-8 sequence of 2 bytes from index 2"},
      {std::string("ab\xF0\x9F\x98\x41"), "invalid utf-8 sequence of 3 bytes from index 2"},
      {std::string("ab\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 2"},  // a surrogate
      {std::string("ab\xC0\x80"), "invalid utf-8 sequence of 1 bytes from index 2"},      // overlong
      {std::string("ab\xF4\x90\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 2"},
      {std::string("ab\xE2\x41"), "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_error_text(test::bytes_of(c.bytes)), c.want) << c.bytes;
  }
}

class FetchManifest : public BackendWorld {};

TEST_F(FetchManifest, ReadsVerifiesAndParsesALocalRelease) {
  test::ReleaseDraft draft;
  draft.version = 42;
  draft.display_version = "Patch 42";
  publish(draft);
  const auto manifest = fetch_manifest(origin_dir().string(), key_.public_key_file_text());
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version, 42u);
  EXPECT_EQ(manifest->display_version, "Patch 42");
  // The built-in key did not sign this release.
  EXPECT_EQ(fetch_manifest(origin_dir().string()).error(), "manifest signature is invalid \u2014 refusing to proceed");
}

TEST_F(FetchManifest, AnswersTheFirstFailureAsText) {
  const std::string key = key_.public_key_file_text();
  const fs::path sig = origin_dir() / "manifest.json.minisig";
  const std::string not_found = IoError::from_os(test::os_codes().file_not_found).text();
  struct Case {
    std::string_view doc;
    std::function<void()> make;
    std::string want;
  };
  const Case cases[] = {
      {"no manifest", [] {}, not_found},
      {"no signature",
       [&] {
         publish(test::ReleaseDraft{});
         fs::remove(sig);
       },
       not_found},
      {"signature with 0xFF at index 10",
       [&] {
         publish(test::ReleaseDraft{});
         std::string text = test::read_file(sig);
         text[10] = '\xFF';
         test::write_file(sig, text);
       },
       "invalid utf-8 sequence of 1 bytes from index 10"},
      {"signature cut inside a character at index 7",
       [&] {
         publish(test::ReleaseDraft{});
         test::write_file(sig, "untrust\xE2\x82");
       },
       "incomplete utf-8 byte sequence from index 7"},
      {"changed after signing",
       [&] {
         publish(test::ReleaseDraft{});
         test::write_file(origin_dir() / "manifest.json", "{\"schema\": 1}");
       },
       "manifest signature is invalid \u2014 refusing to proceed"},
      {"not JSON, signed",
       [&] {
         test::write_file(origin_dir() / "manifest.json", "not json");
         (void)key_.sign_file(origin_dir() / "manifest.json", sig);
       },
       "json error: expected ident at line 1 column 2"},
      {"schema 2, signed",
       [&] {
         test::ReleaseDraft draft;
         draft.schema = 2;
         publish(draft);
       },
       "unsupported manifest schema 2 (this launcher understands 1)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(origin_dir());
    fs::create_directories(origin_dir());
    c.make();
    const auto got = fetch_manifest(origin_dir().string(), key);
    ASSERT_FALSE(got.has_value()) << c.doc;
    EXPECT_EQ(got.error(), c.want) << c.doc;
  }
}

TEST_F(FetchManifest, ReadsTheManifestThenTheSignatureOverHttp) {
  test::ReleaseDraft draft;
  draft.version = 7;
  publish(draft);
  test::NginxFixture nginx(origin_dir());
  const auto manifest = fetch_manifest(nginx.url() + "/", key_.public_key_file_text());
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->version, 7u);
  const auto requests = nginx.requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/manifest.json");
  EXPECT_EQ(requests[1].path, "/manifest.json.minisig");
  EXPECT_EQ(requests[0].range, "bytes=0-");

  fs::remove(origin_dir() / "manifest.json.minisig");
  const auto missing = fetch_manifest(nginx.url(), key_.public_key_file_text());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_FALSE(missing.error().starts_with("io error")) << missing.error();
}

}  // namespace
}  // namespace orvane
