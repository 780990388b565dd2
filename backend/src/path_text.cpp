#include "path_text.hpp"

#include <system_error>

#include "orvane/platform/utf8.hpp"

namespace orvane {
namespace {

// A path's native form: bytes here, UTF-16 units on Windows; each build uses one of the two.
[[maybe_unused]] std::string native_text(std::string_view bytes) { return utf8_lossy(bytes); }
[[maybe_unused]] std::string native_text(std::wstring_view units) { return utf16_to_utf8(units); }

}  // namespace

std::string path_text(const std::filesystem::path& path) { return native_text(path.native()); }

std::string process_path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return path_text(path);
#else
  return path.native();
#endif
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace orvane
