#include "orvane/engine/plan.hpp"

#include <optional>

#include "orvane/engine/hashing.hpp"
#include "orvane/platform/file.hpp"
#include "plan_verdicts.hpp"
#include "slices.hpp"

namespace orvane {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDeltaSeconds = 11'644'473'600;

// The cheap test: the file is exactly as the last commit recorded it.
bool matches_stored(const FileEntry& entry, const FileState& stored, const FileMeta& meta) {
  return stored.sha256 == entry.sha256 && stored.size == meta.size &&
         RecordedTime{stored.mtime, stored.mtime_nanos} == recorded_time_from_ticks(meta.write_ticks);
}

}  // namespace

const std::string& sync_op_path(const SyncOp& op) {
  return std::visit([](const auto& o) -> const std::string& { return o.path; }, op);
}

RecordedTime recorded_time_from_ticks(std::uint64_t ticks) {
  return RecordedTime{
      static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochDeltaSeconds,
      static_cast<std::uint32_t>((ticks % kTicksPerSecond) * 100),
  };
}

Result<FileStatus> check_file(InstallFolder& install, const FileEntry& entry, const FileState* stored, bool force) {
  auto at = install.locate(entry.path);
  if (!at) {
    if (at.error().is_not_found()) return FileStatus::Missing;
    return std::unexpected(PatchError(std::move(at).error()));
  }
  // One metadata call relative to the open folder: the hot road of a pass with nothing to do.
  auto meta = at->folder.meta(at->name);
  if (!meta) {
    if (meta.error().is_not_found()) return FileStatus::Missing;
    return std::unexpected(PatchError(std::move(meta).error()));
  }
  // A link is not the file: the download's install replaces it.
  if (meta->is_link) return FileStatus::Missing;
  // Nor is a pipe, a socket or a device, which must never be opened: the install replaces it.
  if (meta->is_special) return FileStatus::Changed;
  // The size test comes first and never reads the file, even in repair mode.
  if (meta->size != entry.size) return FileStatus::Changed;
  if (!force && stored != nullptr && matches_stored(entry, *stored, *meta)) return FileStatus::UpToDate;

  auto digest = sha256_file(at->folder, at->name, [](std::uint64_t, std::uint64_t) {});
  if (!digest) return std::unexpected(PatchError(std::move(digest).error()));
  return *digest == entry.sha256 ? FileStatus::UpToDate : FileStatus::Changed;
}

Result<FileStatus> check_file(const std::filesystem::path& install_dir, const FileEntry& entry, const FileState* stored,
                              bool force) {
  InstallFolder install(install_dir);
  return check_file(install, entry, stored, force);
}

Result<PlanVerdicts> plan_verdicts(const Manifest& manifest, const LocalState& state, InstallFolder& install,
                                   bool force) {
  const std::vector<FileEntry>& files = manifest.files;
  std::vector<char> current(files.size(), 0);
  ORVANE_TRY(for_each_slice(files.size(), [&](std::size_t begin, std::size_t end) -> Result<void> {
    // Open folders are not shared between threads: each slice after the first keeps its own.
    std::optional<InstallFolder> own;
    InstallFolder& folder = begin == 0 ? install : own.emplace(install.path());
    // A manifest lists its files in about the order the state keeps them, so the record after
    // the last one found is tried first; only a path elsewhere costs a search.
    auto next = state.files.begin();
    for (std::size_t i = begin; i < end; ++i) {
      const FileEntry& entry = files[i];
      if (next == state.files.end() || next->first != entry.path) next = state.files.lower_bound(entry.path);
      const FileState* stored = nullptr;
      if (next != state.files.end() && next->first == entry.path) {
        stored = &next->second;
        ++next;
      }
      ORVANE_ASSIGN_OR_RETURN(const FileStatus status, check_file(folder, entry, stored, force));
      current[i] = status == FileStatus::UpToDate;
    }
    return {};
  }));
  PlanVerdicts verdicts;
  verdicts.current.assign(current.begin(), current.end());
  // A removed path is deleted only when it is there; any failure to look counts as absent, and
  // so does a path that can only be reached through a link.
  for (std::size_t i = 0; i < manifest.removed.size(); ++i) {
    const auto at = install.locate(manifest.removed[i]);
    if (at && at->folder.meta(at->name)) verdicts.removals.push_back(i);
  }
  return verdicts;
}

Result<SyncPlan> plan_sync(const Manifest& manifest, const LocalState& state, InstallFolder& install, bool force) {
  ORVANE_ASSIGN_OR_RETURN(const PlanVerdicts verdicts, plan_verdicts(manifest, state, install, force));
  SyncPlan plan;
  plan.ops.reserve(manifest.files.size() + verdicts.removals.size());
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& entry = manifest.files[i];
    if (verdicts.current[i]) {
      plan.ops.emplace_back(sync_op::Skip{entry.path});
    } else {
      plan.ops.emplace_back(sync_op::Download{entry.path, entry.url, entry.sha256, entry.size});
    }
  }
  for (const std::size_t i : verdicts.removals) plan.ops.emplace_back(sync_op::Delete{manifest.removed[i]});
  return plan;
}

Result<SyncPlan> plan_sync(const Manifest& manifest, const LocalState& state, const std::filesystem::path& install_dir,
                           bool force) {
  InstallFolder install(install_dir);
  return plan_sync(manifest, state, install, force);
}

}  // namespace orvane
