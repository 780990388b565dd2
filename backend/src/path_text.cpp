#include "path_text.hpp"

#include <system_error>

#include "orvane/platform/native_path.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {

// The platform's text is UTF-8 already on Windows, so only bytes here can be invalid.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(native_text(path)); }

std::string process_path_text(const std::filesystem::path& path) { return native_text(path); }

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace orvane
