#include "plan.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "orvane/engine/hashing.hpp"
#include "orvane/platform/file.hpp"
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

RecordedTime recorded_time_from_ticks(std::uint64_t ticks) {
  return RecordedTime{
      static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochDeltaSeconds,
      static_cast<std::uint32_t>((ticks % kTicksPerSecond) * 100),
  };
}

namespace {

// What the metadata and the stored record tell of one file; `Hash`: only its digest can tell.
enum class Look : std::uint8_t { Missing, Changed, Current, Hash, Failed };

Result<Look> look_at(InstallFolder& install, const FileEntry& entry, const FileState* stored, bool force) {
  auto at = install.locate(entry.path);
  if (!at) {
    if (at.error().is_not_found()) return Look::Missing;
    return std::unexpected(PatchError(std::move(at).error()));
  }
  // One metadata call relative to the open folder: the hot road of a pass with nothing to do.
  auto meta = at->folder.meta(at->name);
  if (!meta) {
    if (meta.error().is_not_found()) return Look::Missing;
    return std::unexpected(PatchError(std::move(meta).error()));
  }
  // A link is not the file: the download's install replaces it.
  if (meta->is_link) return Look::Missing;
  // Nor is a pipe, a socket or a device, which must never be opened: the install replaces it.
  if (meta->is_special) return Look::Changed;
  // The size test comes first and never reads the file, even in repair mode.
  if (meta->size != entry.size) return Look::Changed;
  if (!force && stored != nullptr && matches_stored(entry, *stored, *meta)) return Look::Current;
  return Look::Hash;
}

Result<bool> digest_matches(InstallFolder& install, const FileEntry& entry) {
  ORVANE_ASSIGN_OR_RETURN(const InstallFolder::Entry at, install.locate(entry.path));
  auto digest = sha256_file(at.folder, at.name, [](std::uint64_t, std::uint64_t) {});
  if (!digest) return std::unexpected(PatchError(std::move(digest).error()));
  return *digest == entry.sha256;
}

// Below this much to hash, or with one file, one thread hashes in order.
constexpr std::uint64_t kSpreadHashBytes = 64ull << 20;
constexpr std::size_t kMostHashers = 4;

// Hashes the files marked Hash before `limit`, each marked Current or Changed by its digest. Much
// to hash is spread over a few threads by bytes: each takes the largest file left. Gives the
// failure of the earliest file that failed, the one a walk in order meets first.
Result<void> hash_marked(const std::vector<FileEntry>& files, std::vector<char>& looks, std::size_t limit,
                         InstallFolder& install) {
  std::vector<std::size_t> marked;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < limit; ++i) {
    if (looks[i] != static_cast<char>(Look::Hash)) continue;
    marked.push_back(i);
    bytes += files[i].size;
  }
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t hashers = std::min({kMostHashers, cores, marked.size()});
  if (bytes < kSpreadHashBytes || hashers < 2) {
    for (const std::size_t i : marked) {
      ORVANE_ASSIGN_OR_RETURN(const bool same, digest_matches(install, files[i]));
      looks[i] = static_cast<char>(same ? Look::Current : Look::Changed);
    }
    return {};
  }
  std::stable_sort(marked.begin(), marked.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::optional<std::pair<std::size_t, PatchError>> failure;  // the earliest file that failed
  std::atomic<std::size_t> failed_at{files.size()};
  const auto hash_some = [&](InstallFolder& folder) {
    for (std::size_t k = next.fetch_add(1); k < marked.size(); k = next.fetch_add(1)) {
      const std::size_t i = marked[k];
      if (i > failed_at.load()) continue;  // a walk in order would have stopped before it
      auto same = digest_matches(folder, files[i]);
      if (same) {
        looks[i] = static_cast<char>(*same ? Look::Current : Look::Changed);
        continue;
      }
      std::lock_guard lock(failure_mutex);
      if (!failure || i < failure->first) {
        failure.emplace(i, std::move(same).error());
        failed_at.store(i);
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < hashers; ++t) {
      workers.emplace_back([&] {
        InstallFolder own(install.path());
        hash_some(own);
      });
    }
    hash_some(install);
  }
  if (failure) return std::unexpected(std::move(failure->second));
  return {};
}

}  // namespace

Result<PlanVerdicts> plan_verdicts(const Manifest& manifest, const LocalState& state, InstallFolder& install,
                                   bool force) {
  // The metadata first, read on a few threads for a large install; then the files it cannot
  // vouch for are hashed, up to the first failure of the walk in order.
  const std::vector<FileEntry>& files = manifest.files;
  std::vector<char> looks(files.size(), static_cast<char>(Look::Missing));
  Result<void> looked = for_each_slice(files.size(), [&](std::size_t begin, std::size_t end) -> Result<void> {
    // Open folders are not shared between threads: each slice after the first keeps its own.
    std::optional<InstallFolder> own;
    InstallFolder& folder = begin == 0 ? install : own.emplace(install.path());
    // A manifest lists its files in about the order the state keeps them, so the record after
    // the last one found is tried first; only a path elsewhere costs a search.
    auto next = state.files.begin();
    for (std::size_t i = begin; i < end; ++i) {
      const FileEntry& entry = files[i];
      auto look = look_at(folder, entry, state.files.find_from(next, entry.path), force);
      if (!look) {
        looks[i] = static_cast<char>(Look::Failed);
        return std::unexpected(std::move(look).error());
      }
      looks[i] = static_cast<char>(*look);
    }
    return {};
  });
  const auto failed = std::find(looks.begin(), looks.end(), static_cast<char>(Look::Failed));
  ORVANE_TRY(hash_marked(files, looks, static_cast<std::size_t>(failed - looks.begin()), install));
  ORVANE_TRY(looked);
  PlanVerdicts verdicts;
  verdicts.current.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) verdicts.current[i] = looks[i] == static_cast<char>(Look::Current);
  // A removed path is deleted only when it is there; any failure to look counts as absent, and
  // so does a path that can only be reached through a link.
  for (std::size_t i = 0; i < manifest.removed.size(); ++i) {
    const auto at = install.locate(manifest.removed[i]);
    if (at && at->folder.meta(at->name)) verdicts.removals.push_back(i);
  }
  return verdicts;
}

}  // namespace orvane
