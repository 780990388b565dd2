#pragma once
// SHA-256 of files as 64 lowercase hex digits.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/engine/error.hpp"
#include "orvane/platform/folder.hpp"

namespace orvane {

// (bytes done, bytes total), called synchronously on the calling thread.
using ByteProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The 32 bytes as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string hex_lower(const std::array<std::uint8_t, 32>& digest);
// The digest of the file at `path` (following links). One 1 MiB buffer; progress after each
// non-empty read, with the total taken from the open file (an empty `progress` is not called).
// Failure: the I/O error of the open or a read, wrapped.
[[nodiscard]] std::expected<std::string, GeneralError> sha256_file(const std::filesystem::path& path,
                                                                   const ByteProgressFn& progress);
// The same for the file `name` inside `folder`; a link there is refused.
[[nodiscard]] std::expected<std::string, GeneralError> sha256_file(const Folder& folder, std::string_view name,
                                                                   const ByteProgressFn& progress);

}  // namespace orvane
