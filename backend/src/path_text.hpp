#pragma once
// Paths as the UTF-8 texts the page and the settings use.

#include <filesystem>
#include <string>

namespace orvane {

// The path as UTF-8; what cannot be converted becomes U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The path as the process layer takes it: the native bytes here, UTF-8 on Windows.
[[nodiscard]] std::string process_path_text(const std::filesystem::path& path);

}  // namespace orvane
