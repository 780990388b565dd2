#pragma once
// An open folder, and the entries directly inside it reached through its handle: the one gate of
// every step in the install and staging folders. A name is one path step (UTF-8 text) that the
// client's platform can hold (is_portable_name, on every platform); any other name (empty, "."
// or "..", holding a separator or a colon, ending in a dot or a space, a device name) fails with
// invalid input before the system sees it. No operation follows a link at that name, so nothing
// done through a folder can land outside it; nothing writes through a file that another name
// shares; and reading opens only a regular file, without waiting on a pipe or a device. Other
// failures are the system's error.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/platform/file.hpp"
#include "orvane/platform/file_name.hpp"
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

// The I/O error refusing to read, or write through, the entry `name`: it is not a regular file
// of its own (a pipe, a socket or a device, or for writing a file that another name shares).
[[nodiscard]] inline IoError not_regular_refusal(std::string_view name) {
  return IoError::with_message(IoKind::InvalidInput,
                               "refusing `" + std::string(name) + "`: it is not a regular file of its own");
}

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
  // Opens the regular file `name` for reading, never blocking: a link there is refused
  // (`link_refusal`), a folder fails with the system's error, and a pipe, socket or device with
  // `not_regular_refusal`. Missing: not-found.
  [[nodiscard]] IoResult<File> open_read(std::string_view name) const;
  // Opens the file `name` for writing as `mode` says, never blocking. What must not be written
  // through is never opened for writing: a link, a file that another name shares (a hard link),
  // a pipe, socket or device. With `Keep` or `Truncate` such an entry is deleted (the entry
  // itself, never what it names) and a new file made in its place; with `Existing` it is refused
  // (`link_refusal` for a link, `not_regular_refusal` for the others). A folder there fails.
  [[nodiscard]] IoResult<File> open_write(std::string_view name, WriteMode mode) const;
  // Moves the entry `name` (a link moves as itself) to `to_name` inside `to`, replacing a file or
  // link there in one step.
  [[nodiscard]] IoResult<void> rename(std::string_view name, const Folder& to, std::string_view to_name) const;
  // Deletes the file, link or empty folder `name` (a link goes, never what it points to). A folder
  // that still holds entries is not deleted: the system's error.
  [[nodiscard]] IoResult<void> remove(std::string_view name) const;
  // Flushes the folder's entries, so that a rename inside survives a power cut (a no-op where
  // the file system journals its own metadata or cannot flush a folder).
  [[nodiscard]] IoResult<void> flush() const;

 private:
  explicit Folder(std::intptr_t native) : native_(native) {}

  NativeHandle native_;
};

}  // namespace orvane
