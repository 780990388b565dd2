#pragma once
// Whether the game client runs: the sync pass never replaces files under a running game.

#include <memory>
#include <string>
#include <utility>

namespace orvane {

class GameProbe {
 public:
  virtual ~GameProbe() = default;
  // True when the game client runs; a probe that cannot tell answers false.
  [[nodiscard]] virtual bool is_running() = 0;
};

// Runs `tasklist /FI "IMAGENAME eq Wow.exe" /NH`; false when it cannot run.
class TasklistProbe final : public GameProbe {
 public:
  TasklistProbe() = default;
  // Runs `program` in place of tasklist: a test's stand-in, where the system's own tasklist
  // comes first in the program search.
  explicit TasklistProbe(std::string program) : program_(std::move(program)) {}

  bool is_running() override;

 private:
  std::string program_ = "tasklist";
};

// For platforms without tasklist: any running process whose image name is Wow.exe,
// in any letter case (this covers the client under a compatibility layer).
class ProcessListProbe final : public GameProbe {
 public:
  bool is_running() override;
};

// The probe that suits this platform.
[[nodiscard]] std::unique_ptr<GameProbe> make_platform_game_probe();

}  // namespace orvane
