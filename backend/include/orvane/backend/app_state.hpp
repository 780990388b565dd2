#pragma once
// The one shared state object of the back end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/backend/settings.hpp"
#include "orvane/engine/clock.hpp"

namespace orvane {

// The built-in minisign public key file: a comment line, then the base64 key line.
[[nodiscard]] std::string_view built_in_public_key();

class AppState {
 public:
  // `trusted_key` verifies manifests; tests pass a key made at test time.
  explicit AppState(LauncherConfig config, std::string trusted_key = std::string(built_in_public_key()));
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // A copy of the settings, and their replacement in memory (nothing is saved here).
  [[nodiscard]] LauncherConfig config() const;
  void set_config(LauncherConfig config);

  // When the last successful sync of this run ended, in seconds since 1970; nullopt before one.
  [[nodiscard]] std::optional<std::uint64_t> last_sync() const;
  void set_last_sync(std::uint64_t seconds);
  // now - last_sync (wrapping), the clock read under the last-sync lock; nullopt when no
  // sync has succeeded in this run.
  [[nodiscard]] std::optional<std::int64_t> sync_age_seconds() const;

  [[nodiscard]] const std::string& trusted_key() const { return trusted_key_; }

  // The in-process "one sync at a time" flag. Shared so that a finishing sync thread never
  // needs the AppState itself to let go of it.
  [[nodiscard]] std::shared_ptr<std::atomic<bool>> sync_running_flag() const { return sync_running_; }

 private:
  const std::string trusted_key_;
  const std::shared_ptr<std::atomic<bool>> sync_running_ = std::make_shared<std::atomic<bool>>(false);

  // Guarded by config_mutex_; only copies and replacements run under it.
  mutable std::mutex config_mutex_;
  LauncherConfig config_;

  // Guarded by last_sync_mutex_; never held together with config_mutex_.
  mutable std::mutex last_sync_mutex_;
  std::optional<std::uint64_t> last_sync_;
};

}  // namespace orvane
