#include "orvane/platform/native_path.hpp"
#include "orvane/platform/utf8.hpp"

#include <cstdlib>

namespace orvane {

std::filesystem::path native_path(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string native_text(const std::filesystem::path& path) { return path.native(); }

std::string path_utf8(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// No length limit here, and the system takes a path as it is.
std::filesystem::path system_path(const std::filesystem::path& path) { return path; }

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace orvane
