#pragma once
// The compact JSON answers and event payloads sent to the page, keys in declaration order.

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane/backend/commands.hpp"
#include "orvane/backend/watchers.hpp"
#include "orvane/engine/bootstrap.hpp"
#include "orvane/engine/sync.hpp"

namespace orvane {

// The answer of `check`: every CheckStatus field under its own name.
[[nodiscard]] std::string check_status_json(const CheckStatus& status);

// "bootstrap-progress": {"phase" (bootstrap_phase_name), "downloaded", "total", "percent"}, the
// percent capped at 100.
[[nodiscard]] std::string bootstrap_progress_json(BootstrapPhase phase, std::uint64_t done, std::uint64_t total);
// "sync-progress": {"file", "downloaded", "total", "percent"}, the percent not capped.
[[nodiscard]] std::string sync_progress_json(std::string_view file, std::uint64_t done, std::uint64_t total);
// "sync-done": every SyncReport field under its own name.
[[nodiscard]] std::string sync_report_json(const SyncReport& report);

// One content-watcher channel: every HealInfo field under its own name, an absent pass age null.
[[nodiscard]] std::string heal_info_json(const HealInfo& info);
// The answer of `heal_state`: {"models", "icons", "sync_age_s"}, each null when absent.
[[nodiscard]] std::string heal_status_json(const HealStatus& status);

}  // namespace orvane
