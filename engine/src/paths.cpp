/*
 * Judges manifest path text and joins it beneath a base folder. The other checks build on
 * is_safe_relative_path, which checks every named step: is_safe_file_name allows one step only,
 * is_safe_entry_path needs a last step that names something, and join_manifest_path also checks
 * the joined result.
 */
#include "orvane/engine/paths.hpp"

#include <algorithm>

#include "orvane/platform/file_name.hpp"
#include "orvane/platform/native_path.hpp"
#include "path_steps.hpp"

namespace orvane {

bool is_safe_relative_path(std::string_view text) {
  // Empty and "." steps inside the text are passed over, so "a//b" and "./a" pass when "a" and "b"
  // are portable names.
  if (text.empty() || is_separator(text.front())) return false;
  bool safe = true;
  for_each_step(text, [&](std::string_view step, std::size_t) {
    if (safe && !step.empty() && step != "." && !is_portable_name(step)) safe = false;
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
  // A trailing separator or a final "." is refused: "a/" and "a/." name no entry.
  return !name.empty() && name != ".";
}

IoResult<std::filesystem::path> join_manifest_path(const std::filesystem::path& base, std::string_view rel) {
  const auto outside = [&] {
    return IoError::with_message(IoKind::InvalidInput, "not a path inside its folder: " + std::string(rel));
  };
  if (!is_safe_relative_path(rel)) return std::unexpected(outside());
  std::filesystem::path out = base;
  bool one_name_each = true;
  for_each_step(rel, [&](std::string_view part, std::size_t) {
    if (part.empty()) return;
    // A step with a root or a drive would make `/=` drop all before it.
    const std::filesystem::path step = native_path(part);
    one_name_each = one_name_each && !step.has_root_path() && !step.has_parent_path();
    out /= step;
  });
  // The result begins with the base itself and goes on below it.
  const auto& joined = out.native();
  const auto& start = base.native();
  // The comparison is on native text: base "/g" with "a/b" gives "/g/a/b", which starts with "/g"
  // and is longer, so it is kept.
  if (!one_name_each || joined.size() <= start.size() || joined.compare(0, start.size(), start) != 0) {
    return std::unexpected(outside());
  }
  return out;
}

}  // namespace orvane
