#pragma once
// SHA-256 of files as 64 lowercase hex digits.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "orvane/engine/error.hpp"

namespace orvane {

// (bytes done, bytes total), called synchronously on the calling thread.
using ByteProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

[[nodiscard]] std::string hex_lower(const std::array<std::uint8_t, 32>& digest);
// One 1 MiB buffer; progress after each non-empty read with the total taken at open.
[[nodiscard]] std::expected<std::string, GeneralError> sha256_file(const std::filesystem::path& path,
                                                                   const ByteProgressFn& progress);

}  // namespace orvane
