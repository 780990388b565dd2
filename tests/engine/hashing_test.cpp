/*
 * Tests hex_lower and sha256_file. The hex text must give two lower-case digits per byte, high
 * half first. sha256_file reads in 1 MiB steps and calls the progress callback after each read
 * with bytes done and the length found at opening. A failed open or read returns an IoError
 * carrying the OS code without calling the callback, and an empty callback is accepted.
 */
#include "orvane/engine/hashing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace orvane {
namespace {

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(HexLower, TwoLowercaseDigitsPerByteHighHalfFirst) {
  std::array<std::uint8_t, 32> ascending{};
  // ascending holds i*8+1: byte 0 is 1 giving 01, byte 1 is 9 giving 09, byte 2 is 17 giving 11,
  // byte 31 is 249 giving f9.
  for (std::size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<std::uint8_t>(i * 8 + 1);
  std::array<std::uint8_t, 32> mixed{};
  mixed.fill(0xff);
  // mixed checks both halves in the right order: 0x0f must give 0f and 0xf0 must give f0.
  mixed[0] = 0xab;
  mixed[1] = 0x0f;
  mixed[31] = 0xf0;

  struct Case {
    std::array<std::uint8_t, 32> digest;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, std::string(64, '0')},
      {ascending, "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9"},
      {mixed, "ab0f" + std::string(58, 'f') + "f0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_lower(c.digest), c.want);
}

TEST(Sha256File, DigestAndProgressOfEachRead) {
  struct Case {
    std::string name;
    std::string content;
    Reports want;
  };
  // An empty file gives no reports and exactly 1 MiB gives one. 2,500,000 bytes gives reports at
  // 1,048,576, 2,097,152 and 2,500,000.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"abc", "abc", {{3, 3}}},
      {"exactly one buffer", test::random_content(1'048'576, 1), {{1'048'576, 1'048'576}}},
      {"three reads",
       test::random_content(2'500'000, 2),
       {{1'048'576, 2'500'000}, {2'097'152, 2'500'000}, {2'500'000, 2'500'000}}},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    test::write_file(file, c.content);
    Reports reports;
    const auto digest =
        sha256_file(file, [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(digest.has_value()) << digest.error().text();
    EXPECT_EQ(*digest, test::sha256_hex(c.content));
    EXPECT_EQ(reports, c.want);
  }
}

TEST(Sha256File, TotalIsTheLengthAtOpening) {
  test::TempDir dir;
  const auto file = dir / "growing.bin";
  // The head is 1,048,586 bytes. The first callback, after the first 1,048,576-byte read, appends
  // 100 bytes, so the next read reaches 1,048,686. The total stays 1,048,586, and the digest
  // covers head and tail.
  const std::string head = test::random_content(1'048'586, 3);
  const std::string tail = test::random_content(100, 4);
  test::write_file(file, head);
  Reports reports;
  const auto digest = sha256_file(file, [&](std::uint64_t done, std::uint64_t total) {
    if (reports.empty()) {
      std::FILE* out = std::fopen(file.string().c_str(), "ab");
      ASSERT_NE(out, nullptr);
      std::fwrite(tail.data(), 1, tail.size(), out);
      std::fclose(out);
    }
    reports.emplace_back(done, total);
  });
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, test::sha256_hex(head + tail));
  EXPECT_EQ(reports, (Reports{{1'048'576, 1'048'586}, {1'048'686, 1'048'586}}));
}

TEST(Sha256File, KnownDigests) {
  test::TempDir dir;
  struct Case {
    std::string content;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    test::write_file(dir / "f", c.content);
    EXPECT_EQ(sha256_file(dir / "f", [](std::uint64_t, std::uint64_t) {}), c.want);
  }
}

TEST(Sha256File, FailuresCarryTheIoErrorTextAndReportNoProgress) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::filesystem::path path;
    int os_code;
  };
  // Each case sets the OS code the failure must carry: a missing file, a missing folder on the
  // way, and a folder opened as a file.
  const std::vector<Case> cases = {
      {"missing file", dir / "absent.bin", test::os_codes().file_not_found},
      {"missing folder on the way", dir / "absent" / "file.bin", test::os_codes().folder_not_found},
      {"folder opens but cannot be read", dir.path(), test::os_codes().folder_as_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const auto digest = sha256_file(c.path, [&](std::uint64_t, std::uint64_t) { ++calls; });
    ASSERT_FALSE(digest.has_value());
    const IoError expected = IoError::from_os(c.os_code);
    EXPECT_EQ(digest.error().text(), expected.text());
    ASSERT_TRUE(digest.error().source.has_value());
    EXPECT_EQ(digest.error().source->os_code(), c.os_code);
    // No progress callback runs for any failure.
    EXPECT_EQ(calls, 0);
    // Reaching the page as Other, the text has no "io error: " prefix.
    EXPECT_EQ(patch_error_text(PatchError(digest.error())), expected.text());
  }
}

TEST(Sha256File, EmptyCallbackIsAllowed) {
  test::TempDir dir;
  test::write_file(dir / "f", "abc");
  // A default-constructed ByteProgressFn holds no target, and hashing must still succeed with it.
  EXPECT_EQ(sha256_file(dir / "f", ByteProgressFn{}), test::sha256_hex("abc"));
}

}  // namespace
}  // namespace orvane
