#include "orvane/engine/download.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/engine/paths.hpp"
#include "orvane/platform/fs.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 1 << 20;

// The reader that an already complete partial file continues with.
class EmptyReader final : public ByteReader {
 public:
  IoResult<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
};

// The partial file open for writing; closed on every path, checked when closed on purpose.
class PartFile {
 public:
  PartFile() = default;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Opens without truncating, then cuts the file to `offset` and writes on from there.
  IoResult<void> open_at(const fs::path& path, std::uint64_t offset) {
    do {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return std::unexpected(IoError::from_errno());
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return std::unexpected(IoError::from_os(EFBIG));
    }
    const auto pos = static_cast<off_t>(offset);
    if (::ftruncate(fd_, pos) != 0) return std::unexpected(IoError::from_errno());
    if (::lseek(fd_, pos, SEEK_SET) < 0) return std::unexpected(IoError::from_errno());
    return {};
  }

  IoResult<void> write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno());
      }
      if (n == 0) return std::unexpected(IoError::bare(IoKind::WriteZero));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  IoResult<void> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::from_errno());
    return {};
  }

 private:
  int fd_ = -1;
};

bool metadata_readable(const fs::path& path) { return file_meta(path).has_value(); }

IoResult<void> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Step 3: a staged file that verifies ends the call; one that does not is deleted.
Result<bool> reuse_staged(const fs::path& final_path, std::string_view sha256, std::uint64_t size,
                          const ByteProgressFn& progress, const ByteProgressFn& hash_progress) {
  if (!metadata_readable(final_path)) return false;
  ORVANE_ASSIGN_OR_RETURN(const std::string digest, sha256_file(final_path, hash_progress));
  if (digest == sha256) {
    progress(size, size);
    return true;
  }
  ORVANE_TRY(remove_file(final_path));
  return false;
}

// Step 4: where the copy resumes, from what the partial file already holds.
std::uint64_t resume_offset(const fs::path& part, std::uint64_t size) {
  const auto meta = file_meta(part);
  if (!meta) return 0;
  if (meta->size <= size) return meta->size;
  remove_quietly(part);
  return 0;
}

struct Opened {
  std::unique_ptr<ByteReader> reader;
  std::uint64_t offset = 0;
};

// Step 5: the request, with the two answers that change where the copy starts.
Result<Opened> open_source(ContentSource& source, std::string_view url, const fs::path& part,
                           std::uint64_t offset) {
  auto reader = source.open_range(url, offset);
  if (reader) return Opened{std::move(*reader), offset};
  const auto outcome = resume_outcome_of(reader.error());
  if (outcome == ResumeOutcome::AlreadyComplete) return Opened{std::make_unique<EmptyReader>(), offset};
  if (outcome != ResumeOutcome::RestartFromZero) return std::unexpected(PatchError(std::move(reader).error()));
  remove_quietly(part);
  ORVANE_ASSIGN_OR_RETURN(auto fresh, source.open_range(url, 0));
  return Opened{std::move(fresh), 0};
}

// Step 7: copies until the body ends or the partial file holds at least `size` bytes.
Result<void> copy_body(ByteReader& reader, PartFile& out, std::uint64_t offset, std::uint64_t size,
                       const ByteProgressFn& progress) {
  // Each block goes to the file in pieces: the page cache fills the small folios of a 128 KiB
  // write about twice as fast as the large ones that one 1 MiB write asks for (measured).
  constexpr std::size_t kWriteSize = 128 * 1024;
  std::vector<std::uint8_t> buffer(kBufferSize);
  std::uint64_t done = offset;
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(const std::size_t n, reader.read(buffer));
    if (n == 0) break;
    for (std::size_t at = 0; at < n; at += kWriteSize) {
      const std::size_t piece = n - at < kWriteSize ? n - at : kWriteSize;
      ORVANE_TRY(out.write_all(std::span<const std::uint8_t>(buffer.data() + at, piece)));
    }
    done += n;
    progress(done, size);
    if (done >= size) break;
  }
  return {};
}

}  // namespace

Result<DownloadResult> download_file(ContentSource& source, std::string_view url, std::string_view sha256,
                                     std::uint64_t size, const fs::path& staging_dir,
                                     const ByteProgressFn& progress, const ByteProgressFn& hash_progress) {
  // 1. The digest text becomes a file name directly inside the staging folder.
  if (!is_safe_file_name(sha256)) {
    return std::unexpected(PatchError(
        GeneralError{"unsafe staging name in manifest: " + std::string(sha256), std::nullopt}));
  }
  // 2.
  std::error_code ec;
  fs::create_directories(staging_dir, ec);
  if (ec) return std::unexpected(PatchError(IoError::from_error_code(ec)));
  // 3.
  const fs::path final_path = staging_dir / std::string(sha256);
  ORVANE_ASSIGN_OR_RETURN(const bool staged, reuse_staged(final_path, sha256, size, progress, hash_progress));
  if (staged) return DownloadResult{final_path, size, 0};
  // 4.
  const fs::path part = staging_dir / (std::string(sha256) + ".part");
  const std::uint64_t wanted = resume_offset(part, size);
  // 5.
  ORVANE_ASSIGN_OR_RETURN(Opened opened, open_source(source, url, part, wanted));
  const std::uint64_t offset = opened.offset;
  // 6.
  PartFile out;
  ORVANE_TRY(out.open_at(part, offset));
  // 7. and 8.
  ORVANE_TRY(copy_body(*opened.reader, out, offset, size, progress));
  opened.reader.reset();
  ORVANE_TRY(out.close());
  // 9.
  ORVANE_ASSIGN_OR_RETURN(const std::string digest, sha256_file(part, hash_progress));
  // 10.
  if (digest == sha256) {
    if (metadata_readable(final_path)) ORVANE_TRY(remove_file(final_path));
    ec.clear();
    fs::rename(part, final_path, ec);
    if (ec) return std::unexpected(PatchError(IoError::from_error_code(ec)));
    return DownloadResult{final_path, offset, size - offset};
  }
  // 11.
  remove_quietly(part);
  return std::unexpected(PatchError(patch_error::HashMismatch{std::string(url), std::string(sha256), digest}));
}

}  // namespace orvane
