#pragma once
// The one conversion between the UTF-8 texts of manifests, state and settings and the paths of
// the file system: UTF-16 on Windows, the bytes unchanged here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// `utf8` as a path. On Windows an invalid UTF-8 sequence becomes U+FFFD; here the bytes are the path.
[[nodiscard]] std::filesystem::path native_path(std::string_view utf8);

// The path's own text: UTF-8 on Windows (an unpaired surrogate becomes U+FFFD); here the bytes
// unchanged, which need not be UTF-8.
[[nodiscard]] std::string native_text(const std::filesystem::path& path);

// The environment variable `name` (ASCII) as a path, read in the system's own form (wide on
// Windows, so a value outside the code page survives); nullopt when it is not set.
[[nodiscard]] std::optional<std::filesystem::path> environment_path(std::string_view name);

}  // namespace orvane
