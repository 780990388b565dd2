// The game probe of this platform: the process list here, tasklist on Windows (the _win file).
#include "orvane/platform/game_probe.hpp"

namespace orvane {

std::unique_ptr<GameProbe> make_platform_game_probe() { return std::make_unique<ProcessListProbe>(); }

}  // namespace orvane
