#pragma once
// The launcher's data folder and its two settings in "config.json".

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orvane/engine/error.hpp"
#include "orvane/platform/io_error.hpp"

namespace orvane {

struct LauncherConfig {
  std::string install_path;
  std::string origin;
  bool operator==(const LauncherConfig&) const = default;
};

// The platform's per-user data folder (user_data_root: LOCALAPPDATA when set and not empty)
// joined with "Orvane"; else the relative "Orvane". Worked out at every call, never created here.
[[nodiscard]] std::filesystem::path data_dir();
// data_dir() joined with "config.json".
[[nodiscard]] std::filesystem::path config_path();

// The built-in default patch origin.
[[nodiscard]] std::string_view default_origin();
// install_path = data_dir()/"Client" as UTF-8, origin = default_origin().
[[nodiscard]] LauncherConfig default_config();

// Strict JSON: an object with exactly-once `install_path` and `origin` strings (other keys
// skipped), or an array of the two strings; only white space after it.
[[nodiscard]] std::expected<LauncherConfig, JsonError> parse_launcher_config(std::span<const std::uint8_t> bytes);
// The same for text.
[[nodiscard]] std::expected<LauncherConfig, JsonError> parse_launcher_config(std::string_view bytes);
// The compact form answered by `get_config`.
[[nodiscard]] std::string serialize_launcher_config(const LauncherConfig& config);
// The four-line form written to "config.json" (LF line ends, no final line feed).
[[nodiscard]] std::string launcher_config_file_text(const LauncherConfig& config);

// Start-up read: a missing, unreadable or unparsable "config.json" gives default_config(),
// silently; nothing is created or repaired.
[[nodiscard]] LauncherConfig load_startup_config();

// Creates the data folder and replaces "config.json" through a temporary sibling and a
// rename, so a failed save leaves the previous content readable. Failure: the I/O error; the
// temporary file of a failed write is deleted.
[[nodiscard]] IoResult<void> save_launcher_config(const LauncherConfig& config);

}  // namespace orvane
