#pragma once
// The plan as the sync pass walks it: one verdict per manifest file instead of an op holding a
// copy of its texts, so that a pass with nothing to do keeps no second copy of the manifest.

#include <cstddef>
#include <vector>

#include "orvane/engine/plan.hpp"

namespace orvane {

struct PlanVerdicts {
  std::vector<bool> current;          // per manifest file, in order: Skip when set, else Download
  std::vector<std::size_t> removals;  // the positions in `removed` of the paths that are there
};

// What plan_sync decides, in the same order and with the same failures.
[[nodiscard]] Result<PlanVerdicts> plan_verdicts(const Manifest& manifest, const LocalState& state,
                                                 InstallFolder& install, bool force);

}  // namespace orvane
