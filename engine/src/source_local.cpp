/*
 * Serves files under a root folder as a source: each relative name is resolved inside the root,
 * then opened at a byte offset as a reader or measured for its length.
 */
#include "file_reader.hpp"
#include "orvane/engine/error.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/engine/source.hpp"
#include "orvane/platform/file.hpp"

namespace orvane {
namespace {

// Leading "/" characters go; what is left must stay inside the root.
IoResult<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view rel) {
  // Strips every leading slash, so "//a/b" becomes "a/b" and a name of only slashes becomes empty.
  const std::size_t start = rel.find_first_not_of('/');
  const std::string_view rest = start == std::string_view::npos ? std::string_view{} : rel.substr(start);
  auto path = join_manifest_path(root, rest);
  // A name join_manifest_path does not accept is refused as invalid input.
  if (!path) {
    return std::unexpected(
        IoError::with_message(IoKind::InvalidInput, "path outside the origin folder: " + std::string(rel)));
  }
  return path;
}

}  // namespace

IoResult<std::unique_ptr<ByteReader>> FileReader::open(const std::filesystem::path& path, std::uint64_t offset) {
  ORVANE_ASSIGN_OR_RETURN(File file, File::open_read(path));
  ORVANE_TRY(file.seek(offset));
  std::optional<std::uint64_t> size_hint;
  // Size 100 at offset 30 gives a hint of 70; an offset past the end, or unreadable metadata,
  // leaves no hint.
  if (const auto meta = file.meta(); meta && meta->size >= offset) size_hint = meta->size - offset;
  return std::unique_ptr<ByteReader>(std::make_unique<FileReader>(std::move(file), size_hint));
}

IoResult<std::unique_ptr<ByteReader>> LocalDirSource::open_range(std::string_view rel, std::uint64_t offset) {
  ORVANE_ASSIGN_OR_RETURN(const std::filesystem::path path, resolve(root_, rel));
  return FileReader::open(path, offset);
}

IoResult<std::optional<std::uint64_t>> LocalDirSource::len(std::string_view rel) {
  ORVANE_ASSIGN_OR_RETURN(const std::filesystem::path path, resolve(root_, rel));
  // The length is read from metadata alone, without opening the file.
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, file_meta(path));
  return std::optional<std::uint64_t>(meta.size);
}

}  // namespace orvane
