#include "orvane/engine/clock.hpp"

#include <chrono>

namespace orvane {

std::optional<std::int64_t> unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace orvane
