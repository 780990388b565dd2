#pragma once
// Sync planning: which files are current, which to download, which removed files to delete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/engine/error.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/state.hpp"

namespace orvane {

enum class FileStatus : std::uint8_t { UpToDate = 0, Changed = 1, Missing = 2 };

namespace sync_op {
struct Skip { std::string path; bool operator==(const Skip&) const = default; };
struct Download {
  std::string path;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const Download&) const = default;
};
struct Delete { std::string path; bool operator==(const Delete&) const = default; };
}  // namespace sync_op

using SyncOp = std::variant<sync_op::Skip, sync_op::Download, sync_op::Delete>;
// The manifest path of any op.
[[nodiscard]] const std::string& sync_op_path(const SyncOp& op);

struct SyncPlan {
  std::vector<SyncOp> ops;
};

// The local state's form of a Windows file time T (100 ns ticks since 1601): whole seconds since
// 1970 (negative before it) and the nanoseconds within that second.
struct RecordedTime {
  std::int64_t mtime = 0;
  std::uint32_t mtime_nanos = 0;
  bool operator==(const RecordedTime&) const = default;
};
[[nodiscard]] RecordedTime recorded_time_from_ticks(std::uint64_t ticks);

// The verdict on one manifest file, by size, then the stored state, then its digest. The file
// is reached beneath the install folder: a link at its name counts as `Missing`, a link on the
// way fails with Io (`link_refusal`). Hashing failures: Other. `stored` is the last commit's
// record of the file, or null: a file of the right size whose record matches its digest, size and
// write time is UpToDate without being read, unless `force`, which hashes every such file.
[[nodiscard]] Result<FileStatus> check_file(InstallFolder& install, const FileEntry& entry, const FileState* stored,
                                            bool force);
[[nodiscard]] Result<FileStatus> check_file(const std::filesystem::path& install_dir, const FileEntry& entry,
                                            const FileState* stored, bool force);
// A Skip or Download per manifest file in order, then a Delete per removed path that is there
// (reached without a link on the way). `force` as for check_file. Failure: check_file's.
[[nodiscard]] Result<SyncPlan> plan_sync(const Manifest& manifest, const LocalState& state, InstallFolder& install,
                                         bool force);
[[nodiscard]] Result<SyncPlan> plan_sync(const Manifest& manifest, const LocalState& state,
                                         const std::filesystem::path& install_dir, bool force);

}  // namespace orvane
