#pragma once
// The refusal of a bootstrap sentinel that would point outside the install folder.

#include <string>
#include <string_view>

namespace orvane {

[[nodiscard]] inline std::string unsafe_sentinel_text(std::string_view sentinel) {
  return "refusing manifest: bootstrap sentinel `" + std::string(sentinel) +
         "` is not a relative path inside the install folder";
}

}  // namespace orvane
