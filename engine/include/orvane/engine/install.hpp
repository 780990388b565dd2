#pragma once
// Installing with backups, the realm list, and the commit of the new patch state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/engine/error.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/state.hpp"

namespace orvane {

struct AppliedRename {
  std::string target;
  std::optional<std::filesystem::path> bak;
};

[[nodiscard]] std::filesystem::path append_extension(const std::filesystem::path& path, std::string_view ext);
[[nodiscard]] Result<AppliedRename> install_with_backup(const std::filesystem::path& install_dir,
                                                        std::string_view rel,
                                                        const std::filesystem::path& staged);
[[nodiscard]] Result<AppliedRename> delete_with_backup(const std::filesystem::path& install_dir,
                                                       std::string_view rel);
[[nodiscard]] Result<bool> write_realmlist(const std::filesystem::path& install_dir, const Realm& realm);
[[nodiscard]] Result<FileState> capture_file_state(const std::filesystem::path& install_dir,
                                                   std::string_view rel, std::string_view sha256);
[[nodiscard]] Result<void> commit_state(LocalState& state, const Manifest& manifest,
                                        const std::filesystem::path& install_dir,
                                        const std::vector<AppliedRename>& renames,
                                        const std::filesystem::path& state_path);

// Whole seconds since 1970 on the system clock; 0 before 1970.
[[nodiscard]] std::uint64_t unix_seconds_now();

}  // namespace orvane
