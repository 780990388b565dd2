#pragma once
// Sync planning: which manifest files are current, which to download, which removed files to
// delete.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/engine/error.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/state.hpp"

namespace orvane {

// The local state's form of a Windows file time T (100 ns ticks since 1601): whole seconds since
// 1970 (negative before it) and the nanoseconds within that second.
struct RecordedTime {
  std::int64_t mtime = 0;
  std::uint32_t mtime_nanos = 0;
  bool operator==(const RecordedTime&) const = default;
};
[[nodiscard]] RecordedTime recorded_time_from_ticks(std::uint64_t ticks);

// The plan as the sync pass walks it: one verdict per manifest file instead of an op holding a
// copy of its texts, so that a pass with nothing to do keeps no second copy of the manifest.
struct PlanVerdicts {
  std::vector<bool> current;          // per manifest file, in order: skipped when set, else downloaded
  std::vector<std::size_t> removals;  // the positions in `removed` of the paths that are there
};

// The verdict on each manifest file, by size, then the stored state, then its digest; then the
// removed paths that are there (reached without a link on the way). Each file is reached beneath
// the install folder: a link at its name, a pipe or a device is not current, a link on the way
// fails with Io (`link_refusal`); hashing failures: Other, the first in manifest order. A file
// of the right size whose record in `state` (by its exact path text) matches its digest, size and
// write time is current without being read, unless `force`, which hashes every such file.
[[nodiscard]] Result<PlanVerdicts> plan_verdicts(const Manifest& manifest, const LocalState& state,
                                                 InstallFolder& install, bool force);

}  // namespace orvane
