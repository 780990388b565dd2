#pragma once
// The sync pass and the game probe.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "orvane/engine/error.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/plan.hpp"
#include "orvane/engine/source.hpp"
#include "orvane/engine/state.hpp"

namespace orvane {

struct SyncOptions {
  std::filesystem::path install_dir;
  std::filesystem::path staging_dir;
  std::filesystem::path state_path;
  std::string launcher_version;
  bool force = false;
};

struct SyncReport {
  std::uint64_t applied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t deleted = 0;
  std::uint64_t bytes = 0;
  std::uint64_t version = 0;
  bool realmlist_changed = false;
  bool operator==(const SyncReport&) const = default;
};

class GameProbe {
 public:
  virtual ~GameProbe() = default;
  [[nodiscard]] virtual bool is_running() = 0;
};

// Runs `tasklist /FI "IMAGENAME eq Wow.exe" /NH`; false when it cannot run.
class TasklistProbe final : public GameProbe {
 public:
  bool is_running() override;
};

// For platforms without tasklist: any running process whose image name is Wow.exe,
// in any letter case (this covers the client under a compatibility layer).
class ProcessListProbe final : public GameProbe {
 public:
  bool is_running() override;
};

// The probe that suits this platform.
[[nodiscard]] std::unique_ptr<GameProbe> make_platform_game_probe();

using SyncProgressFn = std::function<void(const sync_op::Download& op, std::uint64_t done, std::uint64_t total)>;

[[nodiscard]] Result<SyncReport> patch_sync(ContentSource& source, const Manifest& manifest, GameProbe& probe,
                                            LocalState& state, const SyncOptions& options,
                                            const SyncProgressFn& progress);

}  // namespace orvane
