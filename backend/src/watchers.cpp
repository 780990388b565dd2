#include "orvane/backend/watchers.hpp"

#include <vector>

#include "orvane/backend/manifest_fetch.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/json/value.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/game_image.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/process.hpp"

namespace orvane {

void spawn_watcher(std::string_view install_path) {
  // Looked for through the install folder's handle: a link on the way or at the script counts as
  // no script.
  if (!InstallFolder(native_path(install_path)).holds_entry("tools/watcher-run.ps1")) return;
  const std::filesystem::path script = native_path(install_path) / "tools" / "watcher-run.ps1";
  const std::vector<std::string> args = {
      "-NoProfile", "-ExecutionPolicy",        "Bypass", "-WindowStyle", "Hidden", "-File", path_utf8(script),
      "-ClientDir", std::string(install_path),
  };
  SpawnOptions options;
  options.no_window = true;
  // Best effort: a watcher that cannot start leaves the page to find it absent.
  (void)spawn_detached("powershell", args, options);
}

namespace {

// Ages wrap modulo 2^64 and read as two's complement, so they never fail.
std::int64_t wrapping_age(std::int64_t now, std::int64_t then) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then));
}

// A report is a few hundred bytes; a larger file is no report.
constexpr std::size_t kHealStateLimit = 64 * 1024;

// The file inside the install folder, reached through the folder's handle: a link, a pipe or a
// device at its name is never read, and counts as unreadable.
IoResult<std::string> read_report(const std::filesystem::path& path) {
  InstallFolder folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  const std::string name = native_text(path.filename());
  ORVANE_ASSIGN_OR_RETURN(const InstallFolder::Entry entry, folder.locate(name));
  return read_small_file(entry.folder, entry.name, kHealStateLimit);
}

}  // namespace

std::optional<HealInfo> read_heal_state(const std::filesystem::path& path, std::string_view count_key) {
  auto bytes = read_report(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json_value(std::string_view(*bytes));
  if (!value) return std::nullopt;
  const auto now = unix_now();
  if (!now) return std::nullopt;

  // A value that is not an object has none of the keys: every field takes its fallback.
  const bool is_object = value->as_object() != nullptr;
  auto member = [&](std::string_view key) { return is_object ? value->find(key) : nullptr; };
  HealInfo info;
  if (const JsonValue* healthy = member("healthy")) info.healthy = healthy->as_bool().value_or(false);
  if (const JsonValue* pending = member("pending")) info.pending = pending->as_u64().value_or(0);
  if (const JsonValue* total = member(count_key)) info.total = total->as_u64().value_or(0);
  std::int64_t ts = 0;
  if (const JsonValue* stamp = member("ts")) ts = stamp->as_i64().value_or(0);
  info.age_s = wrapping_age(*now, ts);
  if (const JsonValue* pass_start = member("pass_start")) {
    if (auto start = pass_start->as_i64()) info.pass_age_s = wrapping_age(*now, *start);
  }
  return info;
}

void start_watchers(const AppState& app) { spawn_watcher(app.config().install_path); }

HealStatus heal_state(const AppState& app) {
  const std::filesystem::path install = native_path(app.config().install_path);
  HealStatus status;
  status.models = read_heal_state(install / "kyv-heal-state.json", "slots");
  status.icons = read_heal_state(install / "kyv-heal-state-icons.json", "icons");
  status.sync_age_s = app.sync_age_seconds();
  return status;
}

std::expected<std::uint32_t, std::string> launch_game(const AppState& app) {
  const LauncherConfig config = app.config();
  const std::filesystem::path game = native_path(config.install_path) / native_path(kGameImage);
  if (!InstallFolder(native_path(config.install_path)).holds_entry(kGameImage)) {
    return std::unexpected("Game isn't installed yet \u2014 click Install first.");
  }
  spawn_watcher(config.install_path);
  if (!game.has_parent_path()) return std::unexpected("invalid install path");
  SpawnOptions options;
  options.working_dir = game.parent_path();
  options.new_session = true;
  // Absolute, so the program is found the same way whatever the child's working folder.
  auto pid = spawn_detached(absolute_path(game).value_or(game), {}, options);
  if (!pid) return std::unexpected("launch failed: " + pid.error().text());
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace orvane
