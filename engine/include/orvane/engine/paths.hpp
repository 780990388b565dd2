#pragma once
// Manifest texts that become paths: the one check and the one join, used everywhere.

#include <filesystem>
#include <string_view>

namespace orvane {

// A non-empty relative path that stays inside its folder: no root, no drive or volume
// prefix, no ".." step; "/" and "\" both separate folders.
[[nodiscard]] bool is_safe_relative_path(std::string_view text);
// A name usable directly inside a folder: safe relative path with no separator at all.
[[nodiscard]] bool is_safe_file_name(std::string_view text);
// A safe relative path that names an entry inside its folder: its last step is a name, neither
// "." nor empty (no separator at the end), so it never names the folder itself.
[[nodiscard]] bool is_safe_entry_path(std::string_view text);
// `base` joined with `rel`, treating "/" and "\" as separators, each step converted as UTF-8
// text (native_path). `rel` must be safe.
[[nodiscard]] std::filesystem::path join_manifest_path(const std::filesystem::path& base,
                                                       std::string_view rel);

}  // namespace orvane
