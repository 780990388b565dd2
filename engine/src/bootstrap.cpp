#include "orvane/engine/bootstrap.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/engine/download.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {
namespace fs = std::filesystem;

namespace {

void report(const BootstrapProgressFn& progress, BootstrapPhase phase, std::uint64_t done, std::uint64_t total) {
  progress(static_cast<std::uint8_t>(phase), done, total);
}

// A staged file read from its start; closed when released.
class StagedFileReader final : public ByteReader {
 public:
  [[nodiscard]] static IoResult<std::unique_ptr<ByteReader>> open(const fs::path& path) {
    errno = 0;
    FilePtr file(std::fopen(path.string().c_str(), "rb"));
    if (!file) return std::unexpected(errno ? IoError::from_errno() : IoError::bare(IoKind::Other));
    return std::unique_ptr<ByteReader>(new StagedFileReader(std::move(file)));
  }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), file_.get());
    if (n == 0 && std::ferror(file_.get())) return std::unexpected(IoError::from_errno());
    return n;
  }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

  explicit StagedFileReader(FilePtr file) : file_(std::move(file)) {}
  FilePtr file_;
};

// The staged chunks read back to back as one stream.
class ChainedReader final : public ByteReader {
 public:
  explicit ChainedReader(std::vector<std::unique_ptr<ByteReader>> parts) : parts_(std::move(parts)) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    while (current_ < parts_.size()) {
      auto n = parts_[current_]->read(buf);
      if (!n || *n > 0 || buf.empty()) return n;
      parts_[current_].reset();  // close each chunk once it is used up
      ++current_;
    }
    return 0;
  }

 private:
  std::vector<std::unique_ptr<ByteReader>> parts_;
  std::size_t current_ = 0;
};

// The folder as the user reads it: each ill-formed UTF-8 sequence becomes one U+FFFD.
std::string display_text(const std::string& bytes) { return utf8_lossy(bytes); }

std::uint64_t space_needed(std::uint64_t size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return size > kMax / 3 ? kMax : size * 3;
}

Result<void> check_free_space(const fs::path& install_dir, std::uint64_t size, FreeSpaceQuery& space) {
  std::uint64_t need = space_needed(size);
  ORVANE_ASSIGN_OR_RETURN(std::uint64_t free, space.free_bytes(install_dir));
  if (free < need) return std::unexpected(patch_error::DiskSpace{display_text(install_dir.string()), need, free});
  return {};
}

void remove_staged(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Result<void> bootstrap_single(ContentSource& source, const Bootstrap& bootstrap, const fs::path& install_dir,
                              const fs::path& staging_dir, const BootstrapProgressFn& progress) {
  ORVANE_ASSIGN_OR_RETURN(DownloadResult staged,
                          download_file(source, bootstrap.url, bootstrap.sha256, bootstrap.size, staging_dir,
                                        archive_download_progress(progress), archive_verify_progress(progress)));
  ORVANE_ASSIGN_OR_RETURN(auto stream, StagedFileReader::open(staged.path));
  ORVANE_TRY(unpack_archive(std::move(stream), bootstrap.size, install_dir, bootstrap.sentinel, progress));
  remove_staged(staged.path);
  return {};
}

Result<void> bootstrap_chunked(ContentSource& source, const Bootstrap& bootstrap, const fs::path& install_dir,
                               const fs::path& staging_dir, const BootstrapProgressFn& progress) {
  const ByteProgressFn no_hash_progress = [](std::uint64_t, std::uint64_t) {};
  std::vector<fs::path> staged;
  std::uint64_t base = 0;
  for (const BootstrapChunk& chunk : bootstrap.chunks) {
    ORVANE_ASSIGN_OR_RETURN(DownloadResult result,
                            download_file(source, chunk.url, chunk.sha256, chunk.size, staging_dir,
                                          chunk_download_progress(progress, base, bootstrap.size), no_hash_progress));
    staged.push_back(std::move(result.path));
    base += chunk.size;
  }
  std::vector<std::unique_ptr<ByteReader>> parts;
  for (const fs::path& path : staged) {
    ORVANE_ASSIGN_OR_RETURN(auto part, StagedFileReader::open(path));
    parts.push_back(std::move(part));
  }
  ORVANE_TRY(unpack_archive(std::make_unique<ChainedReader>(std::move(parts)), bootstrap.size, install_dir,
                            bootstrap.sentinel, progress));
  for (const fs::path& path : staged) remove_staged(path);
  return {};
}

}  // namespace

ByteProgressFn archive_download_progress(const BootstrapProgressFn& progress) {
  return
      [&progress](std::uint64_t done, std::uint64_t total) { report(progress, BootstrapPhase::Download, done, total); };
}

ByteProgressFn archive_verify_progress(const BootstrapProgressFn& progress) {
  return
      [&progress](std::uint64_t done, std::uint64_t total) { report(progress, BootstrapPhase::Verify, done, total); };
}

ByteProgressFn chunk_download_progress(const BootstrapProgressFn& progress, std::uint64_t base,
                                       std::uint64_t archive_size) {
  return [&progress, base, archive_size](std::uint64_t done, std::uint64_t) {
    report(progress, BootstrapPhase::Download, base + done, archive_size);
  };
}

bool needs_bootstrap(const fs::path& install_dir, std::string_view sentinel) {
  if (!is_safe_relative_path(sentinel)) return true;
  std::error_code ec;
  fs::file_status status = fs::status(join_manifest_path(install_dir, sentinel), ec);
  return ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none;
}

Result<void> run_bootstrap(ContentSource& source, const Bootstrap& bootstrap, const fs::path& install_dir,
                           const fs::path& staging_dir, const BootstrapProgressFn& progress, FreeSpaceQuery& space) {
  if (!is_safe_relative_path(bootstrap.sentinel)) {
    return std::unexpected(GeneralError{"unsafe sentinel in manifest: " + bootstrap.sentinel, std::nullopt});
  }
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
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
