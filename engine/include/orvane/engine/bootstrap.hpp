#pragma once
// First install from a zstd-compressed tar archive, whole or in chunks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "orvane/engine/error.hpp"
#include "orvane/engine/hashing.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/platform/free_space.hpp"
#include "orvane/engine/source.hpp"

namespace orvane {

enum class BootstrapPhase : std::uint8_t { Download = 0, Verify = 1, Unpack = 2 };

using BootstrapProgressFn = std::function<void(std::uint8_t phase, std::uint64_t done, std::uint64_t total)>;

// Deletes from `staging_dir` the files that `bootstrap` stages: the archive, or each chunk (the
// record's own digest is not used then), by digest name with its ".part" sibling. Best effort:
// failures and unusable names are passed over, and nothing else in the folder is touched.
void remove_staged_bootstrap(const Bootstrap& bootstrap, const std::filesystem::path& staging_dir);

[[nodiscard]] bool needs_bootstrap(const std::filesystem::path& install_dir, std::string_view sentinel);

// `space` answers the free bytes of the volume holding a folder (a seam for tests).
[[nodiscard]] Result<void> run_bootstrap(ContentSource& source, const Bootstrap& bootstrap,
                                         const std::filesystem::path& install_dir,
                                         const std::filesystem::path& staging_dir,
                                         const BootstrapProgressFn& progress,
                                         FreeSpaceQuery& space);
[[nodiscard]] Result<void> run_bootstrap(ContentSource& source, const Bootstrap& bootstrap,
                                         const std::filesystem::path& install_dir,
                                         const std::filesystem::path& staging_dir,
                                         const BootstrapProgressFn& progress);

[[nodiscard]] Result<void> unpack_archive(std::unique_ptr<ByteReader> stream, std::uint64_t total,
                                          const std::filesystem::path& install_dir, std::string_view sentinel,
                                          const BootstrapProgressFn& progress);

}  // namespace orvane
