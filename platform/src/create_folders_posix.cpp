#include <system_error>

#include "orvane/platform/fs.hpp"

namespace orvane {

IoResult<void> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

}  // namespace orvane
