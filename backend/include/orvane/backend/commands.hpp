#pragma once
// The bodies of get_config, set_config and check, with the answer of check.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "orvane/backend/app_state.hpp"
#include "orvane/backend/settings.hpp"

namespace orvane {

struct CheckStatus {
  std::uint64_t installed_version = 0;
  std::uint64_t target_version = 0;
  std::string display_version;
  bool update_available = false;
  bool up_to_date = false;
  bool client_installed = false;
  std::vector<std::string> changelog;
  bool operator==(const CheckStatus&) const = default;
};

// The settings in memory.
[[nodiscard]] LauncherConfig get_config(const AppState& app);
// Saves first; only a successful save replaces the settings in memory. Error: the IoError's text.
[[nodiscard]] std::expected<void, std::string> set_config(AppState& app, std::string install_path, std::string origin);
// Fetches and verifies the manifest of the current origin and reads "state.json" in the data
// folder. A state recorded for another install folder counts as version 0; `client_installed`
// says whether the bootstrap's sentinel (or "Wow.exe" when there is no bootstrap) is in the
// install folder. Error: fetch_manifest's text, the engine's text of a state that cannot be read,
// or the refusal of a sentinel outside the install folder.
[[nodiscard]] std::expected<CheckStatus, std::string> check(const AppState& app);

}  // namespace orvane
