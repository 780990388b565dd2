#pragma once
// Manifest texts that become paths: the one check and the one join, used everywhere.

#include <filesystem>
#include <string_view>

#include "orvane/platform/io_error.hpp"

namespace orvane {

// A non-empty relative path that stays inside its folder, in names the client's platform can
// hold: no root, no ".." step, and every other step empty, "." or a portable name
// (is_portable_name: so no drive, volume or stream prefix and no colon in any step, no name
// ending in a dot or a space, no device name); "/" and "\" both separate folders.
[[nodiscard]] bool is_safe_relative_path(std::string_view text);
// A name usable directly inside a folder: safe relative path with no separator at all.
[[nodiscard]] bool is_safe_file_name(std::string_view text);
// A safe relative path that names an entry inside its folder: its last step is a name, neither
// "." nor empty (no separator at the end), so it never names the folder itself.
[[nodiscard]] bool is_safe_entry_path(std::string_view text);
// `base` joined with `rel`, treating "/" and "\" as separators, each step converted as UTF-8
// text (native_path). Failure (invalid input, naming `rel`): `rel` is not a safe relative path,
// or the joined path would not lie below `base`.
[[nodiscard]] IoResult<std::filesystem::path> join_manifest_path(const std::filesystem::path& base,
                                                                 std::string_view rel);

}  // namespace orvane
