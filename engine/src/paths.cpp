#include "orvane/engine/paths.hpp"

#include <algorithm>

#include "orvane/platform/native_path.hpp"
#include "path_steps.hpp"

namespace orvane {

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || is_separator(text.front())) return false;
  // One pass, as every manifest path goes through here before a pass touches anything.
  std::size_t step_start = 0;
  bool first_step = true;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '/';
    if (c == '\0') return false;
    // A colon in the first step is a drive ("C:") or a volume or stream prefix.
    if (c == ':' && first_step) return false;
    if (!is_separator(c)) continue;
    if (i - step_start == 2 && text[step_start] == '.' && text[step_start + 1] == '.') return false;
    first_step = false;
    step_start = i + 1;
  }
  return true;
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
