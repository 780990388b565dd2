#pragma once
// The one wording of a manifest digest refused as a staging file name.

#include <optional>
#include <string>
#include <string_view>

#include "orvane/engine/error.hpp"

namespace orvane {

// Other: a digest that cannot be a file name directly inside the staging folder.
[[nodiscard]] inline PatchError unsafe_staging_name(std::string_view sha256) {
  return PatchError(GeneralError{"unsafe staging name in manifest: " + std::string(sha256), std::nullopt});
}

}  // namespace orvane
