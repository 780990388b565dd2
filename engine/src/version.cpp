/*
 * Turns dotted version text into numbers and checks a launcher version against a manifest's
 * minimum. Each dot-separated piece becomes one number, and a malformed or overflowing piece
 * counts as 0. The comparison walks both lists together, padding the shorter one with zeros.
 */
#include "orvane/engine/version.hpp"

#include <algorithm>
#include <limits>

#include "orvane/engine/manifest.hpp"

namespace orvane {
namespace {

// Optional leading "+", then one or more ASCII digits, at most the u64 maximum; anything else is 0.
std::uint64_t parse_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks for overflow before multiplying, so value * 10 + digit can never wrap past the
    // maximum.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// Splits at every dot, so empty text gives {0} and "1..2" gives {1, 0, 2}.
std::vector<std::uint64_t> parse_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(parse_piece(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool launcher_version_ok(const Manifest& manifest, std::string_view launcher_version) {
  const auto have = parse_version(launcher_version);
  const auto need = parse_version(manifest.min_launcher_version);
  const std::size_t length = std::max(have.size(), need.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t a = i < have.size() ? have[i] : 0;
    const std::uint64_t b = i < need.size() ? need[i] : 0;
    // The first unequal part decides; "1.2" against "1.2.0" ends equal, which passes.
    if (a != b) return a > b;
  }
  return true;
}

}  // namespace orvane
