#pragma once
// Dotted launcher versions and the minimum-version gate.

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane {

struct Manifest;

inline constexpr std::string_view kLauncherVersion = "0.2.9";

[[nodiscard]] std::vector<std::uint64_t> parse_version(std::string_view text);
[[nodiscard]] bool launcher_version_ok(const Manifest& manifest, std::string_view launcher_version);

}  // namespace orvane
