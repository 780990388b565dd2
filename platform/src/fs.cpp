// The same on every platform: built on File and Folder, which hold the system calls
// (create_folders has a half of its own for each).
#include "orvane/platform/fs.hpp"

#include <algorithm>
#include <system_error>

#include "orvane/platform/memory.hpp"
#include "orvane/platform/native_path.hpp"

namespace orvane {
namespace fs = std::filesystem;
namespace {

// The folder that holds `path`, and the last step of `path` as text.
struct Place {
  Folder folder;
  std::string name;
};

IoResult<Place> place_of(const fs::path& path) {
  const fs::path parent = path.parent_path();
  ORVANE_ASSIGN_OR_RETURN(Folder folder, Folder::open(parent.empty() ? fs::path(".") : parent));
  return Place{std::move(folder), native_text(path.filename())};
}

IoResult<std::string> read_rest(File& file) {
  std::string out;
  // Files under /proc report size 0, so the size is only a hint.
  if (auto meta = file.meta(); meta && meta->size > 0) {
    out.reserve(static_cast<std::size_t>(meta->size));
    advise_dense_use(out.data(), out.capacity());
  }
  std::uint8_t buf[64 * 1024];
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(const std::size_t n, file.read(buf));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), n);
  }
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

IoResult<fs::path> absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return absolute;
}

IoResult<fs::path> resolved_path(const fs::path& path) {
  ORVANE_ASSIGN_OR_RETURN(const fs::path absolute, absolute_path(path));
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return resolved;
}

IoResult<void> flush_file_to_disk(const fs::path& path) {
  ORVANE_ASSIGN_OR_RETURN(File file, File::open_write(path, WriteMode::Existing));
  ORVANE_TRY(file.flush_to_disk());
  return file.close();
}

IoResult<void> flush_folder(const fs::path& folder) {
  ORVANE_ASSIGN_OR_RETURN(const Folder open, Folder::open(folder));
  return open.flush();
}

IoResult<void> copy_file_replace(const fs::path& from, const fs::path& to) {
  ORVANE_ASSIGN_OR_RETURN(File in, File::open_read(from));
  ORVANE_ASSIGN_OR_RETURN(const FileMeta meta, in.meta());
  if (meta.is_directory) return std::unexpected(IoError::with_message(IoKind::InvalidInput, "is a folder"));
  ORVANE_ASSIGN_OR_RETURN(const Place target, place_of(to));
  ORVANE_ASSIGN_OR_RETURN(File out, target.folder.open_write(target.name, WriteMode::Fresh));
  ORVANE_TRY(copy_file_data(in, out));
  return out.close();
}

IoResult<void> rename_replace(const fs::path& from, const fs::path& to) {
  ORVANE_ASSIGN_OR_RETURN(const Place source, place_of(from));
  ORVANE_ASSIGN_OR_RETURN(const Place target, place_of(to));
  return source.folder.rename(source.name, target.folder, target.name);
}

IoResult<std::string> read_whole_file(const fs::path& path) {
  ORVANE_ASSIGN_OR_RETURN(File file, File::open_read(path));
  return read_rest(file);
}

IoResult<std::string> read_whole_file(const Folder& folder, std::string_view name) {
  ORVANE_ASSIGN_OR_RETURN(File file, folder.open_read(name));
  return read_rest(file);
}

namespace {

IoResult<void> replace_with_pieces(const Folder& folder, std::string_view name, std::string_view temporary,
                                   const ContentMaker& make, Durability durability) {
  // Made fresh: whatever was left at the temporary name, a link or another name's file, goes.
  ORVANE_ASSIGN_OR_RETURN(File file, folder.open_write(temporary, WriteMode::Fresh));
  ORVANE_TRY(make([&file](std::string_view piece) { return file.write_all(bytes_of(piece)); }));
  // The new content must be on the device before it can take the old file's place.
  if (durability == Durability::OnDisk) ORVANE_TRY(file.flush_to_disk());
  ORVANE_TRY(file.close());
  ORVANE_TRY(folder.rename(temporary, folder, name));
  // And the move itself must survive a power cut.
  if (durability == Durability::OnDisk) ORVANE_TRY(folder.flush());
  return {};
}

}  // namespace

IoResult<void> replace_file(const Folder& folder, std::string_view name, std::string_view temporary,
                            std::string_view content, Durability durability) {
  return replace_with_pieces(
      folder, name, temporary, [content](const ContentSink& sink) { return sink(content); }, durability);
}

IoResult<void> replace_file(const fs::path& target, std::string_view temporary, std::string_view content,
                            Durability durability) {
  ORVANE_ASSIGN_OR_RETURN(const Place place, place_of(target));
  return replace_file(place.folder, place.name, temporary, content, durability);
}

IoResult<void> replace_file(const fs::path& target, std::string_view temporary, const ContentMaker& make,
                            Durability durability) {
  ORVANE_ASSIGN_OR_RETURN(const Place place, place_of(target));
  return replace_with_pieces(place.folder, place.name, temporary, make, durability);
}

IoResult<std::string> read_small_file(const Folder& folder, std::string_view name, std::size_t limit) {
  ORVANE_ASSIGN_OR_RETURN(File file, folder.open_read(name));
  // The size is only a hint (see read_rest): the reads themselves stop one byte past the limit.
  std::string out;
  std::uint8_t buf[16 * 1024];
  for (;;) {
    const std::size_t room = std::min(sizeof buf, limit - out.size() + 1);
    ORVANE_ASSIGN_OR_RETURN(const std::size_t n, file.read(std::span(buf, room)));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), n);
    if (out.size() > limit) {
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "`" + std::string(name).
      std::string message(1, '`');
      message.append(name).append("` is larger than expected");
      return std::unexpected(IoError::with_message(IoKind::InvalidData, std::move(message)));
    }
  }
}

}  // namespace orvane
