/*
 * Refuses any digest that is not one safe file name for the staging folder.
 */
#include "refusal.hpp"

#include "orvane/engine/paths.hpp"

namespace orvane::refusal {

Result<void> check_staging_name(std::string_view sha256) {
  if (!is_safe_file_name(sha256)) return std::unexpected(unsafe_staging_name(sha256));
  return {};
}

}  // namespace orvane::refusal
