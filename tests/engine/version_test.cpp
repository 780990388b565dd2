/*
 * Checks parse_version and launcher_version_ok against tables of inputs. Each case pairs a version
 * string with the pieces it must yield, or a launcher and a minimum with the expected verdict.
 * SCOPED_TRACE tags every failing EXPECT_EQ with the quoted input, because one loop runs all the
 * cases.
 */
#include "orvane/engine/version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/engine/manifest.hpp"

namespace orvane {
namespace {

TEST(ParseVersion, EveryDotMakesAPieceAndBadPiecesAreZero) {
  // The largest uint64_t. The cases show that a piece equal to it survives a leading plus or zero,
  // while "18446744073709551616" and "184467440737095516150" each fall to a single 0.
  constexpr std::uint64_t kMax = 18446744073709551615ull;
  struct Case {
    std::string text;
    std::vector<std::uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"0.2.9", {0, 2, 9}},
      {"", {0}},
      {"7", {7}},
      {".", {0, 0}},
      {".1.", {0, 1, 0}},
      {"1..2", {1, 0, 2}},
      {"007.010", {7, 10}},
      {"+3.+0", {3, 0}},
      {"+", {0}},
      {"-", {0}},
      {"-1.-0", {0, 0}},
      {"++1", {0}},
      {"+-1", {0}},
      {"1+", {0}},
      {" 1.1 .1", {0, 0, 1}},
      {"0-beta.x.1e3.0x10", {0, 0, 0, 0}},
      {"\xd9\xa1.2", {0, 2}},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
      {"18446744073709551615", {kMax}},
      {"+18446744073709551615", {kMax}},
      {"018446744073709551615", {kMax}},
      {"18446744073709551616", {0}},
      {"99999999999999999999.1", {0, 1}},
      {"184467440737095516150", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(parse_version(c.text), c.want);
  }
}

TEST(LauncherVersionOk, ComparesPiecewiseWithMissingPiecesAsZero) {
  struct Case {
    std::string launcher;
    std::string minimum;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"0.2.9", "0.2.9", true},
      {"0.2.9", "0.2.10", false},
      {"0.2.9", "0.2", true},
      {"0.2.9", "0.3", false},
      {"0.2.9", "0.2.9.0", true},
      {"0.2.9", "0.2.9.1", false},
      {"0.2.9", "", true},
      {"0.2.9", "0.3.0-beta", false},
      {"0.2.9", "0.2.x", true},
      {"0.2.9", "+0.+2.+9", true},
      {"0.2.9", "0..9", true},
      {"0.2.9", "beta.1", true},
      {"0.2.9", "18446744073709551616", true},
      {"0.2.9", "18446744073709551615", false},
      {"0.2.9", "1", false},
      {"0.2.9", "0.2.8.99", true},
      {"", "0", true},
      {"", "0.0.0", true},
      {"", "0.0.1", false},
      {"18446744073709551615", "18446744073709551614.9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("launcher \"" + c.launcher + "\" minimum \"" + c.minimum + "\"");
    // A fresh default Manifest for each case, with only the minimum set, so no case sees another's
    // state.
    Manifest manifest;
    manifest.min_launcher_version = c.minimum;
    EXPECT_EQ(launcher_version_ok(manifest, c.launcher), c.ok);
  }
}

}  // namespace
}  // namespace orvane
