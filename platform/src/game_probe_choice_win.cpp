// The game probe on Windows: tasklist.
#include "orvane/platform/game_probe.hpp"

namespace orvane {

std::unique_ptr<GameProbe> make_platform_game_probe() { return std::make_unique<TasklistProbe>(); }

}  // namespace orvane
