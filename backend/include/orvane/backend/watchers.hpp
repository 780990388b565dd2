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

struct HealInfo {
  bool healthy = false;
  std::uint64_t pending = 0;
  std::uint64_t total = 0;
  std::int64_t age_s = 0;
  std::optional<std::int64_t> pass_age_s;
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
// before 1970; wrong or missing keys take their fallbacks.
[[nodiscard]] std::optional<HealInfo> read_heal_state(const std::filesystem::path& path, std::string_view count_key);

void start_watchers(const AppState& app);
[[nodiscard]] HealStatus heal_state(const AppState& app);
// The game's process id, or one of the three error texts.
[[nodiscard]] std::expected<std::uint32_t, std::string> launch_game(const AppState& app);

}  // namespace orvane
