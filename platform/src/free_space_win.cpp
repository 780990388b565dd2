/*
 * Reports the free bytes on the volume that holds a folder: it finds that volume's root, then
 * multiplies the cluster size by the number of free clusters.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "last_error_win.hpp"
#include "orvane/platform/free_space.hpp"
#include "orvane/platform/native_path.hpp"

namespace orvane {

IoResult<std::uint64_t> SystemFreeSpace::free_bytes(const std::filesystem::path& folder) {
  wchar_t root[261];
  if (!::GetVolumePathNameW(system_path(folder).c_str(), root, 261)) return std::unexpected(detail::last_os_error());
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD total_clusters = 0;
  if (!::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters)) {
    return std::unexpected(detail::last_os_error());
  }
  // Widened before multiplying: 8 sectors × 512 bytes × 2,000,000 free clusters gives
  // 8,192,000,000 bytes, more than a DWORD holds.
  return std::uint64_t{sectors_per_cluster} * std::uint64_t{bytes_per_sector} * std::uint64_t{free_clusters};
}

}  // namespace orvane
