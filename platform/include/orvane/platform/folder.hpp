#pragma once
// An open folder, and the entries directly inside it reached through its handle. A name is one
// path step (UTF-8 text, no separator); no operation follows a link at that name, so nothing
// done through a folder can land outside it. A name that is empty, "." or "..", or holds "/"
// (or "\" on Windows), fails with invalid input; other failures are the system's error.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/platform/file.hpp"
#include "orvane/platform/io_error.hpp"

namespace orvane {

// The payload of the error that refuses to go through a link; `name` is the step as given.
struct LinkRefused {
  std::string name;
};
// The I/O error refusing the link at `name`; its text says so.
[[nodiscard]] inline IoError link_refusal(std::string_view name) {
  return IoError::with_payload(IoKind::PermissionDenied, LinkRefused{std::string(name)},
                               "refusing to follow the link `" + std::string(name) + "`");
}
// True when `error` is a link refusal.
[[nodiscard]] inline bool is_link_refusal(const IoError& error) { return error.payload_as<LinkRefused>() != nullptr; }

// Owned and movable; closed on destruction.
class Folder {
 public:
  Folder() = default;

  // Opens the folder at `path`, following links on the way and at its end: the caller chose it.
  // Failure: not-found when it is missing, the system's error otherwise.
  [[nodiscard]] static IoResult<Folder> open(const std::filesystem::path& path);

  // False once moved from, and for a default-made Folder.
  [[nodiscard]] bool is_open() const { return native_.is_open(); }

  // Opens the folder `name` inside, creating it first when `create` is set. A link at `name` is
  // refused (`link_refusal`); a file there fails with not-found.
  [[nodiscard]] IoResult<Folder> open_folder(std::string_view name, bool create) const;
  // Metadata of the entry `name` itself: a link reports `is_link`. Missing: not-found.
  [[nodiscard]] IoResult<FileMeta> meta(std::string_view name) const;
  // Opens the file `name` for reading; a link there is refused (`link_refusal`). Missing: not-found.
  [[nodiscard]] IoResult<File> open_read(std::string_view name) const;
  // Opens the file `name` for writing as `mode` says. A link at `name` is never written through:
  // with `Keep` or `Truncate` it is deleted and a new file made in its place; with `Existing`
  // it is refused.
  [[nodiscard]] IoResult<File> open_write(std::string_view name, WriteMode mode) const;
  // Moves the entry `name` (a link moves as itself) to `to_name` inside `to`, replacing a file or
  // link there in one step.
  [[nodiscard]] IoResult<void> rename(std::string_view name, const Folder& to, std::string_view to_name) const;
  // Deletes the file, link or empty folder `name` (a link goes, never what it points to). A folder
  // that still holds entries is not deleted: the system's error.
  [[nodiscard]] IoResult<void> remove(std::string_view name) const;
  // Deletes the entry `name` with everything below it. A link, at `name` or anywhere below, goes
  // as itself, never what it points at: nothing outside this folder is touched. Missing:
  // not-found. Failure: the first step's error, with what was deleted so far gone.
  [[nodiscard]] IoResult<void> remove_tree(std::string_view name) const;
  // Flushes the folder's entries, so that a rename inside survives a power cut (a no-op where
  // the file system journals its own metadata or cannot flush a folder).
  [[nodiscard]] IoResult<void> flush() const;

 private:
  friend class LockFile;  // locks the folder through its handle

  explicit Folder(std::intptr_t native) : native_(native) {}

  NativeHandle native_;
};

}  // namespace orvane
