#pragma once
// Free space of the volume that holds a folder.

#include <cstdint>
#include <filesystem>

#include "orvane/platform/io_error.hpp"

namespace orvane {

class FreeSpaceQuery {
 public:
  virtual ~FreeSpaceQuery() = default;
  // Bytes an unprivileged user may still write on the volume holding `folder`; more than 2^64 - 1
  // reads as 2^64 - 1. Failure: the system's error (not-found for a missing folder).
  [[nodiscard]] virtual IoResult<std::uint64_t> free_bytes(const std::filesystem::path& folder) = 0;
};

// statvfs here; GetVolumePathNameW + GetDiskFreeSpaceW on Windows.
class SystemFreeSpace final : public FreeSpaceQuery {
 public:
  IoResult<std::uint64_t> free_bytes(const std::filesystem::path& folder) override;
};

}  // namespace orvane
