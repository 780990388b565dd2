#pragma once
// "state.json" is one per data folder, while the settings may name another install folder.

#include <filesystem>

#include "orvane/engine/state.hpp"
#include "orvane/platform/path_compare.hpp"

namespace orvane {

// A state recorded for a different install folder says nothing about this one: it counts
// as the empty state (installed version 0), and the next commit replaces it. "/games/wow/"
// and "/games/wow" are one folder.
[[nodiscard]] inline bool recorded_for_other_folder(const LocalState& state, const std::filesystem::path& install_dir) {
  return !state.install_path.empty() && !same_folder_path(state.install_path, install_dir);
}

}  // namespace orvane
