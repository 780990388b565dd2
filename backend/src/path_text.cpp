#include "path_text.hpp"

#include "orvane/platform/file.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {

// The platform's text is UTF-8 already on Windows, so only bytes here can be invalid.
std::string path_text(const std::filesystem::path& path) { return utf8_lossy(native_text(path)); }

std::string process_path_text(const std::filesystem::path& path) { return native_text(path); }

bool entry_exists(const std::filesystem::path& path) { return file_meta(path).has_value(); }

}  // namespace orvane
