#pragma once
// The client's content watchers, their heal-state files, and the game start.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/backend/app_state.hpp"

namespace orvane {

// One content-watcher channel's heal-state file; ages are now minus its times, wrapping.
struct HealInfo {
  bool healthy = false;                    // "healthy"
  std::uint64_t pending = 0;               // "pending"
  std::uint64_t total = 0;                 // the channel's count key
  std::int64_t age_s = 0;                  // since "ts"
  std::optional<std::int64_t> pass_age_s;  // since "pass_start", when it is an integer
  bool operator==(const HealInfo&) const = default;
};

struct HealStatus {
  std::optional<HealInfo> models;
  std::optional<HealInfo> icons;
  std::optional<std::int64_t> sync_age_s;
  bool operator==(const HealStatus&) const = default;
};

// Starts "powershell" (found on PATH) on install/tools/watcher-run.ps1 when that exists;
// every failure is dropped.
void spawn_watcher(std::string_view install_path);
// Absent when the file cannot be read, is not exactly one JSON value, or the clock stands
// before 1970; wrong or missing keys take their fallbacks (false, 0, 0, a "ts" of 0, no pass age).
[[nodiscard]] std::optional<HealInfo> read_heal_state(const std::filesystem::path& path, std::string_view count_key);

// spawn_watcher on the install folder of the settings.
void start_watchers(const AppState& app);
// "kyv-heal-state.json" (counted by "slots") and "kyv-heal-state-icons.json" (by "icons") in the
// install folder, and the age of this run's last sync.
[[nodiscard]] HealStatus heal_state(const AppState& app);
// When "Wow.exe" is in the install folder: starts the watcher, then the game, detached, in its
// own folder. Returns the game's process id, or one of the three error texts: the game is not
// installed, the install path has no folder, or "launch failed: " and the start's io_error_text.
[[nodiscard]] std::expected<std::uint32_t, std::string> launch_game(const AppState& app);

}  // namespace orvane
