#include "orvane/backend/app_state.hpp"

#include "build_inputs.hpp"

namespace orvane {

std::string_view built_in_public_key() { return build_inputs::kPublicKeyText; }

AppState::AppState(LauncherConfig config, std::string trusted_key)
    : trusted_key_(std::move(trusted_key)), config_(std::move(config)) {}

LauncherConfig AppState::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

void AppState::set_config(LauncherConfig config) {
  std::lock_guard lock(config_mutex_);
  config_ = std::move(config);
}

std::optional<std::uint64_t> AppState::last_sync() const {
  std::lock_guard lock(last_sync_mutex_);
  return last_sync_;
}

void AppState::set_last_sync(std::uint64_t seconds) {
  std::lock_guard lock(last_sync_mutex_);
  last_sync_ = seconds;
}

std::optional<std::int64_t> AppState::sync_age_seconds() const {
  std::lock_guard lock(last_sync_mutex_);
  if (!last_sync_) return std::nullopt;
  const std::uint64_t now = static_cast<std::uint64_t>(unix_now().value_or(0));
  // Ages wrap modulo 2^64 and read as two's complement.
  return static_cast<std::int64_t>(now - *last_sync_);
}

}  // namespace orvane
