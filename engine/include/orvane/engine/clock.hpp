#pragma once
// The one reading of the wall clock as the state and the page count time.

#include <cstdint>
#include <optional>

namespace orvane {

// Whole seconds since 1970-01-01 UTC on the system clock; nullopt before 1970.
[[nodiscard]] std::optional<std::int64_t> unix_now();

}  // namespace orvane
