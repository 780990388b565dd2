#pragma once
// Whole-file steps on paths, built on File and Folder; paths here follow links (the caller
// chose them), names inside a Folder never do. Failures are the system's error of the step that
// failed, not-found for a missing file or folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/platform/file.hpp"
#include "orvane/platform/folder.hpp"
#include "orvane/platform/io_error.hpp"

namespace orvane {

// `path` made absolute against the process's current folder, by its text alone. Failure: the
// system's error of reading the current folder.
[[nodiscard]] IoResult<std::filesystem::path> absolute_path(const std::filesystem::path& path);
// `path` made absolute, then every link, "." and ".." step resolved on the part of it that
// exists; the rest stays as text. Failure: the system's error of the step that failed.
[[nodiscard]] IoResult<std::filesystem::path> resolved_path(const std::filesystem::path& path);
// Creates `folder` and every missing folder above it; an existing folder is fine.
[[nodiscard]] IoResult<void> create_folders(const std::filesystem::path& folder);
// Opens an existing file without truncating it and flushes it to the storage device.
[[nodiscard]] IoResult<void> flush_file_to_disk(const std::filesystem::path& path);
// Flushes a folder so that a rename inside it survives a power cut (no-op where unsupported).
[[nodiscard]] IoResult<void> flush_folder(const std::filesystem::path& folder);
// Copies `from` to `to` into a new file that replaces `to` (a link there, or a name shared with
// another file, is replaced, never written through).
// A folder at `from` fails with invalid input. Not atomic: a failed copy may leave `to` cut short.
[[nodiscard]] IoResult<void> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` onto `to` in one step, replacing the file there.
[[nodiscard]] IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Reads a whole (small) file, to its end whatever size it reports (files under /proc say 0).
[[nodiscard]] IoResult<std::string> read_whole_file(const std::filesystem::path& path);
// Reads the whole (small) file `name` inside `folder`; a link there is refused.
[[nodiscard]] IoResult<std::string> read_whole_file(const Folder& folder, std::string_view name);
// The same for a file that must be small: one holding more than `limit` bytes fails with
// invalid data, and no more than `limit` + 1 bytes are ever read or held.
[[nodiscard]] IoResult<std::string> read_small_file(const Folder& folder, std::string_view name, std::size_t limit);

enum class Durability : std::uint8_t {
  Cached,  // nothing is flushed: a power cut may leave the old content or the new
  OnDisk,  // the temporary file is flushed before the move and the folder after it
};

// Replaces the file `name` inside `folder` through its sibling `temporary`: the temporary file is
// made fresh (WriteMode::Fresh: whatever file or link is at that name goes first), written whole
// and closed, then moved onto `name`, so a reader sees the old content or the new, never a part.
// Failure: the step's I/O error; a temporary file written so far stays, and `name` is untouched
// unless the move ran.
[[nodiscard]] IoResult<void> replace_file(const Folder& folder, std::string_view name, std::string_view temporary,
                                          std::string_view content, Durability durability);
// The same for the file at `target`, whose folder is opened following links; `temporary` is a
// name in that folder.
[[nodiscard]] IoResult<void> replace_file(const std::filesystem::path& target, std::string_view temporary,
                                          std::string_view content, Durability durability);

// Takes one piece of a content being written; fails with the write's error.
using ContentSink = std::function<IoResult<void>(std::string_view piece)>;
// Makes a content piece by piece, handing each to the sink in order; returns the first failure
// the sink gave it, having stopped there.
using ContentMaker = std::function<IoResult<void>(const ContentSink& sink)>;
// replace_file for a content too large to hold at once: the same steps and failures, with the
// temporary file written as `make` hands over its pieces.
[[nodiscard]] IoResult<void> replace_file(const std::filesystem::path& target, std::string_view temporary,
                                          const ContentMaker& make, Durability durability);

}  // namespace orvane
