#include "orvane/engine/download.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "digest_stream.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/native_path.hpp"
#include "refusal.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// The reader that an already complete partial file continues with.
class EmptyReader final : public ByteReader {
 public:
  IoResult<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
};

// A link, a pipe, a socket or a device in the staging folder was not put there by a download:
// it counts as no file.
bool holds_file(const Folder& folder, std::string_view name) {
  const auto meta = folder.meta(name);
  return meta && !meta->is_link && !meta->is_special;
}

void remove_quietly(const Folder& folder, std::string_view name) { (void)folder.remove(name); }

// A staged file that verifies ends the call; one that does not is deleted.
Result<bool> reuse_staged(const Folder& staging, std::string_view sha256, std::uint64_t size,
                          const ByteProgressFn& progress, const ByteProgressFn& hash_progress) {
  if (!holds_file(staging, sha256)) return false;
  ORVANE_ASSIGN_OR_RETURN(const std::string digest, sha256_file(staging, sha256, hash_progress));
  if (digest == sha256) {
    progress(size, size);
    return true;
  }
  ORVANE_TRY(staging.remove(sha256));
  return false;
}

// Where the copy resumes, from what the partial file already holds. Only a regular file with no
// other name is resumed: appending to a file that another name shares would change that file.
std::uint64_t resume_offset(const Folder& staging, std::string_view part, std::uint64_t size) {
  const auto meta = staging.meta(part);
  if (!meta) return 0;
  const bool own_file = !meta->is_link && !meta->is_special && !meta->is_directory && meta->link_count == 1;
  if (own_file && meta->size <= size) return meta->size;
  remove_quietly(staging, part);
  return 0;
}

struct Opened {
  std::unique_ptr<ByteReader> reader;
  std::uint64_t offset = 0;
};

// The request, with the two answers that change where the copy starts.
Result<Opened> open_source(ContentSource& source, std::string_view url, const Folder& staging, std::string_view part,
                           std::uint64_t offset) {
  auto reader = source.open_range(url, offset);
  if (reader) return Opened{std::move(*reader), offset};
  const auto outcome = resume_outcome_of(reader.error());
  if (outcome == ResumeOutcome::AlreadyComplete) return Opened{std::make_unique<EmptyReader>(), offset};
  if (outcome != ResumeOutcome::RestartFromZero) return std::unexpected(PatchError(std::move(reader).error()));
  remove_quietly(staging, part);
  ORVANE_ASSIGN_OR_RETURN(auto fresh, source.open_range(url, 0));
  return Opened{std::move(fresh), 0};
}

// A download at least this long is hashed on a thread of its own while it arrives.
constexpr std::uint64_t kHashAsideBytes = 16ull << 20;

// The first `length` bytes the partial file already holds, read back once and handed to the digest.
Result<void> hash_kept_part(const Folder& staging, std::string_view part, std::uint64_t length, DigestStream& digest) {
  if (length == 0) return {};
  auto opened = staging.open_read(part);
  if (!opened) return std::unexpected(PatchError(GeneralError::wrap(std::move(opened).error())));
  for (std::uint64_t left = length; left > 0;) {
    const std::span<std::uint8_t> block = digest.next_block();
    auto n = opened->read(block.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()))));
    if (!n) return std::unexpected(PatchError(GeneralError::wrap(std::move(n).error())));
    digest.submit(*n);
    if (*n == 0) break;
    left -= *n;
  }
  return {};
}

// Copies until the body ends or the partial file holds at least `size` bytes, handing each block
// to the digest as it goes.
Result<void> copy_body(ByteReader& reader, File& out, std::uint64_t offset, std::uint64_t size,
                       const ByteProgressFn& progress, DigestStream& digest) {
  // Each block goes to the file in pieces: the page cache fills the small folios of a 128 KiB
  // write about twice as fast as the large ones that one 1 MiB write asks for (measured).
  constexpr std::size_t kWriteSize = 128 * 1024;
  std::uint64_t done = offset;
  for (;;) {
    const std::span<std::uint8_t> block = digest.next_block();
    ORVANE_ASSIGN_OR_RETURN(const std::size_t n, reader.read(block));
    if (n == 0) break;
    for (std::size_t at = 0; at < n; at += kWriteSize) {
      const std::size_t piece = n - at < kWriteSize ? n - at : kWriteSize;
      ORVANE_TRY(out.write_all(std::span<const std::uint8_t>(block.data() + at, piece)));
    }
    digest.submit(n);
    done += n;
    progress(done, size);
    if (done >= size) break;
  }
  return {};
}

// The partial file, kept up to `offset` bytes and written on from there; a new one from 0.
IoResult<File> open_part(const Folder& staging, std::string_view part, std::uint64_t offset) {
  ORVANE_ASSIGN_OR_RETURN(File out, staging.open_write(part, offset == 0 ? WriteMode::Fresh : WriteMode::Keep));
  // Cutting a file that already has the length makes some file systems flush it all at close.
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, out.meta());
  if (meta.size != offset) ORVANE_TRY(out.set_length(offset));
  ORVANE_TRY(out.seek(offset));
  return out;
}

}  // namespace

IoResult<StagingFolder> open_staging_folder(const fs::path& dir, bool create) {
  fs::path folder = dir;
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();  // "x/.staging/"
  const fs::path name = folder.filename();
  if (name.empty() || name == "." || name == "..") {
    if (create) ORVANE_TRY(create_folders(folder));
    ORVANE_ASSIGN_OR_RETURN(Folder open, Folder::open(folder));
    return StagingFolder{dir, std::move(open)};
  }
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  if (create) ORVANE_TRY(create_folders(parent));
  ORVANE_ASSIGN_OR_RETURN(const Folder holder, Folder::open(parent));
  ORVANE_ASSIGN_OR_RETURN(Folder open, holder.open_folder(native_text(name), create));
  return StagingFolder{dir, std::move(open)};
}

Result<DownloadResult> download_file(ContentSource& source, std::string_view url, std::string_view sha256,
                                     std::uint64_t size, const fs::path& staging_dir, const ByteProgressFn& progress,
                                     const ByteProgressFn& hash_progress) {
  // An unusable digest is refused before the staging folder is made.
  ORVANE_TRY(refusal::check_staging_name(sha256));
  ORVANE_ASSIGN_OR_RETURN(const StagingFolder staging, open_staging_folder(staging_dir));
  return download_file(source, url, sha256, size, staging, progress, hash_progress);
}

Result<DownloadResult> download_file(ContentSource& source, std::string_view url, std::string_view sha256,
                                     std::uint64_t size, const StagingFolder& staging, const ByteProgressFn& progress,
                                     const ByteProgressFn& hash_progress) {
  // The digest text becomes a file name directly inside the staging folder.
  ORVANE_TRY(refusal::check_staging_name(sha256));
  // Reuse a staged copy that verifies.
  const Folder& folder = staging.folder;
  const fs::path final_path = staging.path / native_path(sha256);
  ORVANE_ASSIGN_OR_RETURN(const bool staged, reuse_staged(folder, sha256, size, progress, hash_progress));
  if (staged) return DownloadResult{final_path, size, 0};
  // Resume from what the partial file already holds.
  const std::string part = std::string(sha256) + ".part";
  const std::uint64_t wanted = resume_offset(folder, part, size);
  // Ask the origin for the rest.
  ORVANE_ASSIGN_OR_RETURN(Opened opened, open_source(source, url, folder, part, wanted));
  const std::uint64_t offset = opened.offset;
  // Open the partial file at the offset the origin agreed to.
  ORVANE_ASSIGN_OR_RETURN(File out, open_part(folder, part, offset));
  // The digest of what the partial file will hold: the bytes it keeps, read back, then the body
  // as it is written. The partial file is closed, not flushed.
  DigestStream hashing(size - std::min(offset, size) >= kHashAsideBytes);
  ORVANE_TRY(hash_kept_part(folder, part, offset, hashing));
  ORVANE_TRY(copy_body(*opened.reader, out, offset, size, progress, hashing));
  opened.reader.reset();
  ORVANE_TRY(out.close());
  auto hashed = hashing.finish();
  if (!hashed) return std::unexpected(PatchError(std::move(hashed).error()));
  const std::string& digest = *hashed;
  if (hashing.bytes() > 0) hash_progress(hashing.bytes(), hashing.bytes());
  // A match takes the staged name.
  if (digest == sha256) {
    if (holds_file(folder, sha256)) ORVANE_TRY(folder.remove(sha256));
    ORVANE_TRY(folder.rename(part, folder, sha256));
    return DownloadResult{final_path, offset, size - offset};
  }
  // A mismatch deletes the partial file, so the next call starts from 0.
  remove_quietly(folder, part);
  return std::unexpected(PatchError(patch_error::HashMismatch{std::string(url), std::string(sha256), digest}));
}

}  // namespace orvane
