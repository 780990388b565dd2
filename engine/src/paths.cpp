#include "orvane/engine/paths.hpp"

#include <algorithm>

#include "orvane/platform/native_path.hpp"
#include "path_steps.hpp"

namespace orvane {

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || is_separator(text.front())) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  bool safe = true;
  bool first = true;
  for_each_step(text, [&](std::string_view part, std::size_t) {
    // A colon in the first step is a drive ("C:") or a volume or stream prefix.
    if (first && part.find(':') != std::string_view::npos) safe = false;
    if (part == "..") safe = false;
    first = false;
  });
  return safe;
}

bool is_safe_file_name(std::string_view text) {
  if (!is_safe_relative_path(text) || text == ".") return false;
  return std::none_of(text.begin(), text.end(), is_separator);
}

bool is_safe_entry_path(std::string_view text) {
  if (!is_safe_relative_path(text)) return false;
  const std::size_t last = text.find_last_of("/\\");
  const std::string_view name = last == std::string_view::npos ? text : text.substr(last + 1);
  return !name.empty() && name != ".";
}

std::filesystem::path join_manifest_path(const std::filesystem::path& base, std::string_view rel) {
  std::filesystem::path out = base;
  for_each_step(rel, [&](std::string_view part, std::size_t) {
    if (!part.empty()) out /= native_path(part);
  });
  return out;
}

}  // namespace orvane
