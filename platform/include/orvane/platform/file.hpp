#pragma once
// An open file: read from a position, write in full, set its length, flush it to the device.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "orvane/platform/io_error.hpp"
#include "orvane/platform/native_handle.hpp"

namespace orvane {

class Folder;

struct FileMeta {
  std::uint64_t size = 0;
  // Last-write time as a Windows file time: 100 ns ticks since 1601-01-01 UTC. A time it cannot
  // hold (before 1601) fails the metadata call with invalid data.
  std::uint64_t write_ticks = 0;
  bool is_directory = false;
  // Only where links are not followed (Folder::meta): the entry is a link (a reparse point that
  // names another place on Windows), and the other fields describe the link itself.
  bool is_link = false;
  // Neither a regular file, a folder nor a link: a pipe, a socket or a device.
  bool is_special = false;
  // How many names the file has; above 1, writing to it would change what another name holds.
  std::uint64_t link_count = 1;
};

// Metadata of `path`, following links. A missing file or folder on the way fails with not-found.
[[nodiscard]] IoResult<FileMeta> file_meta(const std::filesystem::path& path);

// How a file is opened for writing. None of them truncates unless it says so.
enum class WriteMode : std::uint8_t {
  Existing,  // the file must exist; its content stays
  Keep,      // created when missing; its content stays
  Truncate,  // created when missing, else cut to length 0
  Fresh,     // whatever file or link is there is deleted (a folder fails), then a new file is
             // created, failing with already-exists should another appear meanwhile
};

// Owned and movable; closed on destruction. Reads and writes start at the current position,
// which is 0 after opening. A failure below is the system's error unless its line says otherwise.
class File {
 public:
  File() = default;

  // Opens the file at `path` for reading, following links. Other readers, writers and deleters
  // are not locked out. Failure: the system's error (not-found for a missing file).
  [[nodiscard]] static IoResult<File> open_read(const std::filesystem::path& path);
  // Opens the file at `path` for writing as `mode` says, following links. A missing folder on
  // the way, or a missing file with `Existing`, fails with not-found.
  [[nodiscard]] static IoResult<File> open_write(const std::filesystem::path& path, WriteMode mode);

  // False once closed or moved from, and for a default-made File.
  [[nodiscard]] bool is_open() const { return native_.is_open(); }

  // Up to `buf.size()` bytes from the current position; 0 only at the end of the file.
  [[nodiscard]] IoResult<std::size_t> read(std::span<std::uint8_t> buf);
  // Every byte of `bytes` at the current position; a device that takes none fails with WriteZero.
  [[nodiscard]] IoResult<void> write_all(std::span<const std::uint8_t> bytes);
  // Moves the position to `offset` bytes from the start (beyond the end is allowed); an offset
  // the system cannot address fails.
  [[nodiscard]] IoResult<void> seek(std::uint64_t offset);
  // Cuts or extends (with zeros) the file to `length` bytes; the position does not move.
  [[nodiscard]] IoResult<void> set_length(std::uint64_t length);
  // Metadata of the open file.
  [[nodiscard]] IoResult<FileMeta> meta() const;
  // Flushes the file's data to the storage device.
  [[nodiscard]] IoResult<void> flush_to_disk();
  // Closes now, so that a late write error is seen; the destructor drops it instead.
  [[nodiscard]] IoResult<void> close();

 private:
  friend class Folder;
  friend IoResult<void> copy_file_data(File& from, File& to);

  explicit File(std::intptr_t native) : native_(native) {}

  NativeHandle native_;
};

// Copies `from`, from its position to its end, into `to` at its position, through the kernel's
// copy path where there is one. Failure: the error of the read or the write.
[[nodiscard]] IoResult<void> copy_file_data(File& from, File& to);

}  // namespace orvane
