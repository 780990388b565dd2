#pragma once
// File-system calls the engine needs beyond std::filesystem.

#include <cstdint>
#include <filesystem>
#include <string>

#include "orvane/platform/io_error.hpp"

namespace orvane {

struct FileMeta {
  std::uint64_t size = 0;
  // Last-write time as a Windows file time: 100 ns ticks since 1601-01-01 UTC.
  std::uint64_t write_ticks = 0;
  bool is_directory = false;
};

// Metadata following links.
[[nodiscard]] IoResult<FileMeta> file_meta(const std::filesystem::path& path);
// Opens an existing file without truncating it and flushes it to the storage device.
[[nodiscard]] IoResult<void> flush_file_to_disk(const std::filesystem::path& path);
// Flushes a folder so that a rename inside it survives a power cut (no-op where unsupported).
[[nodiscard]] IoResult<void> flush_folder(const std::filesystem::path& folder);
// Copies through the kernel's copy path, replacing `to`.
[[nodiscard]] IoResult<void> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Atomic rename replacing the target.
[[nodiscard]] IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Reads a whole (small) file.
[[nodiscard]] IoResult<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace orvane
