#pragma once
// Dotted launcher versions and the minimum-version gate.

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane {

struct Manifest;

// This launcher's own version.
inline constexpr std::string_view kLauncherVersion = "0.2.9";

// The "."-separated pieces of `text` as numbers: each an optional "+" then decimal digits within
// 64 bits, anything else 0. Never empty ("" is {0}).
[[nodiscard]] std::vector<std::uint64_t> parse_version(std::string_view text);
// True when `launcher_version` is at least the manifest's minimum, piece by piece, a missing
// piece counting as 0.
[[nodiscard]] bool launcher_version_ok(const Manifest& manifest, std::string_view launcher_version);

}  // namespace orvane
