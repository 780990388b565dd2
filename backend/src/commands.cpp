#include "orvane/backend/commands.hpp"

#include "orvane/backend/manifest_fetch.hpp"
#include "orvane/engine/bootstrap.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/platform/game_image.hpp"
#include "orvane/platform/native_path.hpp"
#include "sentinel.hpp"
#include "state_folder.hpp"

namespace orvane {

LauncherConfig get_config(const AppState& app) { return app.config(); }

std::expected<void, std::string> set_config(AppState& app, std::string install_path, std::string origin) {
  LauncherConfig config{std::move(install_path), std::move(origin)};
  if (auto saved = save_launcher_config(config); !saved) return std::unexpected(saved.error().text());
  app.set_config(std::move(config));
  return {};
}

namespace {

std::vector<std::string> flatten_changelog(const Manifest& manifest) {
  std::vector<std::string> notes;
  for (const auto& entry : manifest.changelog) notes.insert(notes.end(), entry.notes.begin(), entry.notes.end());
  return notes;
}

}  // namespace

std::expected<CheckStatus, std::string> check(const AppState& app) {
  const LauncherConfig config = app.config();
  ORVANE_ASSIGN_OR_RETURN(const Manifest manifest, fetch_manifest(config.origin, app.trusted_key()));
  auto state = load_state(data_dir() / "state.json");
  if (!state) return std::unexpected(patch_error_text(state.error()));

  const std::filesystem::path install = native_path(config.install_path);
  CheckStatus status;
  status.installed_version = recorded_for_other_folder(*state, install) ? 0 : state->current_version;
  status.target_version = manifest.version;
  status.update_available = status.target_version > status.installed_version;
  status.up_to_date = status.target_version == status.installed_version;
  status.changelog = flatten_changelog(manifest);

  // The client's marker, looked for through the install folder's handle: a link on the way or at
  // the marker itself counts as absent.
  std::string_view marker = kGameImage;
  if (manifest.bootstrap) {
    marker = manifest.bootstrap->sentinel;
    if (!check_sentinel(marker)) return std::unexpected(unsafe_sentinel_text(marker));
  }
  status.client_installed = holds_sentinel(install, marker);
  status.display_version = manifest.display_version;
  return status;
}

}  // namespace orvane
