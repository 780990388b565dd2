#pragma once
// UTF-8 validation with the position and length of the first bad sequence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

struct Utf8Fault {
  std::size_t index = 0;   // where the bad sequence starts
  std::size_t length = 0;  // 1 to 3 bytes; 0 when the end of the data cuts it short
};

[[nodiscard]] std::optional<Utf8Fault> first_utf8_fault(std::span<const std::uint8_t> bytes);

// `text` with every bad sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

}  // namespace orvane
