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
#include "orvane/engine/source.hpp"
#include "orvane/platform/free_space.hpp"

namespace orvane {

enum class BootstrapPhase : std::uint8_t { Download, Verify, Unpack };

// (phase, bytes done, bytes total), called on the calling thread.
using BootstrapProgressFn = std::function<void(BootstrapPhase phase, std::uint64_t done, std::uint64_t total)>;

// Deletes from `staging_dir` the files that `bootstrap` stages: the archive, or each chunk (the
// record's own digest is not used then), by digest name with its ".part" sibling. Best effort:
// failures and unusable names are passed over, and nothing else in the folder is touched.
void remove_staged_bootstrap(const Bootstrap& bootstrap, const std::filesystem::path& staging_dir);

// The one check of a sentinel, before any use of it: refuses (Other, "unsafe sentinel in
// manifest: {}") one that is no relative path inside the install folder (is_safe_relative_path).
[[nodiscard]] Result<void> check_sentinel(std::string_view sentinel);
// True when `sentinel` passes check_sentinel and names a file or folder that is there below
// `install_dir`, reached without following a link (InstallFolder::holds_entry); a link, or one
// whose metadata cannot be read, counts as missing.
[[nodiscard]] bool holds_sentinel(const std::filesystem::path& install_dir, std::string_view sentinel);
// !holds_sentinel: the bootstrap is due.
[[nodiscard]] bool needs_bootstrap(const std::filesystem::path& install_dir, std::string_view sentinel);

// Installs the client from `bootstrap`.
//  Steps:    check_sentinel, before anything is touched; creates `install_dir`; needs three times
//            the archive's size free on its volume (DiskSpace); stages the archive (or each
//            chunk) in `staging_dir` through download_file; unpacks it (the chunks back to back)
//            with unpack_archive; only then deletes the staged files.
//  Progress: Download while fetching (a chunk's bytes counted from where it starts in the
//            archive), Verify while the whole archive is hashed (chunks report none), then Unpack.
//  Failure:  the first step's error, with what was staged or unpacked so far left in place.
//  Seam:     `space` answers the free bytes of the volume holding a folder (for tests).
[[nodiscard]] Result<void> run_bootstrap(ContentSource& source, const Bootstrap& bootstrap,
                                         const std::filesystem::path& install_dir,
                                         const std::filesystem::path& staging_dir, const BootstrapProgressFn& progress,
                                         FreeSpaceQuery& space);
// The same, asking the system for the free space.
[[nodiscard]] Result<void> run_bootstrap(ContentSource& source, const Bootstrap& bootstrap,
                                         const std::filesystem::path& install_dir,
                                         const std::filesystem::path& staging_dir, const BootstrapProgressFn& progress);

// Unpacks the zstd-compressed tar `stream` (one frame or several) below `install_dir`,
// overwriting files and keeping the archive's times. Root and drive parts of entry names are
// dropped; entries with a ".." step or a step the client's platform cannot hold (a colon, a
// trailing dot or space, a device name: is_safe_relative_path), devices, fifos and sockets are
// skipped, nothing written for them. No entry may leave a link that points out of the folder: a
// symbolic link that does, and a hard link whose target is a symbolic link (which would give that
// link a name at another depth), fail with Io (invalid data) before anything is written for them.
// After each entry: progress (Unpack, compressed bytes read so far, at most `total`, `total`).
// Failure: Io (the stream, zstd, tar or the disk); Other when `sentinel` is not there afterwards
// as a file or folder (InstallFolder::holds_entry). What was unpacked stays.
[[nodiscard]] Result<void> unpack_archive(std::unique_ptr<ByteReader> stream, std::uint64_t total,
                                          const std::filesystem::path& install_dir, std::string_view sentinel,
                                          const BootstrapProgressFn& progress);

}  // namespace orvane
