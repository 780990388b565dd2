#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "orvane/engine/error.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/engine/source.hpp"

namespace orvane {
namespace {

// The open file itself is the reader; it is closed when the reader goes.
class FileReader final : public ByteReader {
 public:
  FileReader(int fd, std::optional<std::uint64_t> size_hint) : fd_(fd), size_hint_(size_hint) {}
  ~FileReader() override { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::from_errno());
    }
  }

  std::optional<std::uint64_t> size_hint() const override { return size_hint_; }

 private:
  int fd_;
  std::optional<std::uint64_t> size_hint_;
};

// Leading "/" characters go; what is left must stay inside the root.
IoResult<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view rel) {
  const std::size_t start = rel.find_first_not_of('/');
  const std::string_view rest = start == std::string_view::npos ? std::string_view{} : rel.substr(start);
  if (!is_safe_relative_path(rest)) {
    return std::unexpected(IoError::with_message(
        IoKind::InvalidInput, "path outside the origin folder: " + std::string(rel)));
  }
  return join_manifest_path(root, rest);
}

}  // namespace

IoResult<std::unique_ptr<ByteReader>> LocalDirSource::open_range(std::string_view rel,
                                                                 std::uint64_t offset) {
  ORVANE_ASSIGN_OR_RETURN(const std::filesystem::path path, resolve(root_, rel));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno());
  std::optional<std::uint64_t> size_hint;
  if (const auto meta = file_meta(path); meta && meta->size >= offset) size_hint = meta->size - offset;
  auto reader = std::make_unique<FileReader>(fd, size_hint);
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(IoError::from_os(EINVAL));
  }
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::from_errno());
  return std::unique_ptr<ByteReader>(std::move(reader));
}

IoResult<std::optional<std::uint64_t>> LocalDirSource::len(std::string_view rel) {
  ORVANE_ASSIGN_OR_RETURN(const std::filesystem::path path, resolve(root_, rel));
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, file_meta(path));
  return std::optional<std::uint64_t>(meta.size);
}

}  // namespace orvane
