#include "orvane/engine/bootstrap.hpp"

#include <limits>
#include <string>
#include <vector>

#include "file_reader.hpp"
#include "orvane/engine/download.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/native_path.hpp"
#include "refusal.hpp"

namespace orvane {
namespace fs = std::filesystem;

namespace {

// The download's and the hashing's byte counts as bootstrap phases; a chunk's bytes count
// from where it starts in the whole archive.
ByteProgressFn archive_download_progress(const BootstrapProgressFn& progress) {
  return [&progress](std::uint64_t done, std::uint64_t total) { progress(BootstrapPhase::Download, done, total); };
}

ByteProgressFn archive_verify_progress(const BootstrapProgressFn& progress) {
  return [&progress](std::uint64_t done, std::uint64_t total) { progress(BootstrapPhase::Verify, done, total); };
}

ByteProgressFn chunk_download_progress(const BootstrapProgressFn& progress, std::uint64_t base,
                                       std::uint64_t archive_size) {
  return [&progress, base, archive_size](std::uint64_t done, std::uint64_t) {
    progress(BootstrapPhase::Download, base + done, archive_size);
  };
}

// The staged chunks read back to back as one stream, each reached through the staging folder's
// handle. Each chunk is opened only when the stream reaches it and closed once it is used up, so
// one chunk file is open at a time whatever the count.
class ChainedReader final : public ByteReader {
 public:
  ChainedReader(const Folder& staging, std::vector<std::string> names) : staging_(staging), names_(std::move(names)) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    for (;;) {
      if (!current_) {
        if (next_ == names_.size()) return 0;
        ORVANE_ASSIGN_OR_RETURN(File chunk, staging_.open_read(names_[next_]));
        current_ = std::make_unique<FileReader>(std::move(chunk));
        ++next_;
      }
      auto n = current_->read(buf);
      if (!n || *n > 0 || buf.empty()) return n;
      current_.reset();
    }
  }

 private:
  const Folder& staging_;
  std::vector<std::string> names_;
  std::size_t next_ = 0;
  std::unique_ptr<ByteReader> current_;
};

std::uint64_t space_needed(std::uint64_t size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return size > kMax / 3 ? kMax : size * 3;
}

Result<void> check_free_space(const fs::path& install_dir, std::uint64_t size, FreeSpaceQuery& space) {
  std::uint64_t need = space_needed(size);
  ORVANE_ASSIGN_OR_RETURN(std::uint64_t free, space.free_bytes(install_dir));
  if (free < need) return std::unexpected(patch_error::DiskSpace{path_utf8(install_dir), need, free});
  return {};
}

void remove_staged(const Folder& staging, std::string_view sha256) {
  if (!is_safe_file_name(sha256)) return;
  (void)staging.remove(sha256);
  (void)staging.remove(std::string(sha256) + ".part");
}

Result<void> bootstrap_single(ContentSource& source, const Bootstrap& bootstrap, const fs::path& install_dir,
                              const fs::path& staging_dir, const BootstrapProgressFn& progress) {
  ORVANE_TRY(download_file(source, bootstrap.url, bootstrap.sha256, bootstrap.size, staging_dir,
                           archive_download_progress(progress), archive_verify_progress(progress)));
  // The verified archive is read through the staging folder's handle, never by a path.
  ORVANE_ASSIGN_OR_RETURN(const StagingFolder staging, open_staging_folder(staging_dir, /*create=*/false));
  ORVANE_ASSIGN_OR_RETURN(File archive, staging.folder.open_read(bootstrap.sha256));
  ORVANE_TRY(unpack_archive(std::make_unique<FileReader>(std::move(archive)), bootstrap.size, install_dir,
                            bootstrap.sentinel, progress));
  remove_staged_bootstrap(bootstrap, staging_dir);
  return {};
}

Result<void> bootstrap_chunked(ContentSource& source, const Bootstrap& bootstrap, const fs::path& install_dir,
                               const fs::path& staging_dir, const BootstrapProgressFn& progress) {
  const ByteProgressFn no_hash_progress = [](std::uint64_t, std::uint64_t) {};
  std::vector<std::string> staged;
  std::uint64_t base = 0;
  for (const BootstrapChunk& chunk : bootstrap.chunks) {
    ORVANE_TRY(download_file(source, chunk.url, chunk.sha256, chunk.size, staging_dir,
                             chunk_download_progress(progress, base, bootstrap.size), no_hash_progress));
    staged.push_back(chunk.sha256);
    base += chunk.size;
  }
  // A chunk that cannot be opened fails the bootstrap before any byte is unpacked.
  ORVANE_ASSIGN_OR_RETURN(const StagingFolder staging, open_staging_folder(staging_dir, /*create=*/false));
  for (const std::string& name : staged) ORVANE_TRY(staging.folder.open_read(name));
  ORVANE_TRY(unpack_archive(std::make_unique<ChainedReader>(staging.folder, std::move(staged)), bootstrap.size,
                            install_dir, bootstrap.sentinel, progress));
  remove_staged_bootstrap(bootstrap, staging_dir);
  return {};
}

}  // namespace

void remove_staged_bootstrap(const Bootstrap& bootstrap, const fs::path& staging_dir) {
  // Only an existing staging folder that is no link; nothing is created to be emptied.
  auto staging = open_staging_folder(staging_dir, /*create=*/false);
  if (!staging) return;
  if (bootstrap.chunks.empty()) {
    remove_staged(staging->folder, bootstrap.sha256);
    return;
  }
  for (const BootstrapChunk& chunk : bootstrap.chunks) remove_staged(staging->folder, chunk.sha256);
}

Result<void> check_sentinel(std::string_view sentinel) {
  if (!is_safe_relative_path(sentinel)) return std::unexpected(refusal::unsafe_sentinel(sentinel));
  return {};
}

bool holds_sentinel(const fs::path& install_dir, std::string_view sentinel) {
  return check_sentinel(sentinel) && InstallFolder(install_dir).holds_entry(sentinel);
}

bool needs_bootstrap(const fs::path& install_dir, std::string_view sentinel) {
  return !holds_sentinel(install_dir, sentinel);
}

Result<void> run_bootstrap(ContentSource& source, const Bootstrap& bootstrap, const fs::path& install_dir,
                           const fs::path& staging_dir, const BootstrapProgressFn& progress, FreeSpaceQuery& space) {
  ORVANE_TRY(check_sentinel(bootstrap.sentinel));
  ORVANE_TRY(create_folders(install_dir));
  ORVANE_TRY(check_free_space(install_dir, bootstrap.size, space));
  if (bootstrap.chunks.empty()) return bootstrap_single(source, bootstrap, install_dir, staging_dir, progress);
  return bootstrap_chunked(source, bootstrap, install_dir, staging_dir, progress);
}

Result<void> run_bootstrap(ContentSource& source, const Bootstrap& bootstrap, const fs::path& install_dir,
                           const fs::path& staging_dir, const BootstrapProgressFn& progress) {
  SystemFreeSpace space;
  return run_bootstrap(source, bootstrap, install_dir, staging_dir, progress, space);
}

}  // namespace orvane
