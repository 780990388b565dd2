#pragma once
// The engine's refusals of what a manifest asks for, each worded once. All are Other.

#include <optional>
#include <string>
#include <string_view>

#include "orvane/engine/error.hpp"

namespace orvane::refusal {

[[nodiscard]] inline PatchError refused(std::string text) {
  return PatchError(GeneralError{std::move(text), std::nullopt});
}

// A file, removed or realm path the install folder cannot hold as written.
[[nodiscard]] inline PatchError unsafe_path(std::string_view path) {
  return refused("unsafe path in manifest: " + std::string(path));
}
// A digest that cannot be a file name directly inside the staging folder.
[[nodiscard]] inline PatchError unsafe_staging_name(std::string_view sha256) {
  return refused("unsafe staging name in manifest: " + std::string(sha256));
}
// Two `files` entries naming one file with different content.
[[nodiscard]] inline PatchError one_file_twice(std::string_view first, std::string_view second) {
  return refused("manifest names one file twice with different content: " + std::string(first) + " and " +
                 std::string(second));
}
// A realm list path that names a listed file.
[[nodiscard]] inline PatchError realm_path_listed(std::string_view path) {
  return refused("realm list path names a listed file in manifest: " + std::string(path));
}
// A bootstrap sentinel that is no relative path inside the install folder.
[[nodiscard]] inline PatchError unsafe_sentinel(std::string_view sentinel) {
  return refused("unsafe sentinel in manifest: " + std::string(sentinel));
}
// A bootstrap whose archive did not leave its sentinel.
[[nodiscard]] inline PatchError missing_sentinel(std::string_view sentinel) {
  return refused("bootstrap unpacked but sentinel '" + std::string(sentinel) + "' is missing");
}

// unsafe_staging_name unless `sha256` is a safe file name (is_safe_file_name).
[[nodiscard]] Result<void> check_staging_name(std::string_view sha256);

}  // namespace orvane::refusal
