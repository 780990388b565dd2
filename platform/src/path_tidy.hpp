#pragma once
// The lexical tidying that both halves of same_folder_path share.

#include <filesystem>

namespace orvane::detail {

// `path` without "." steps and without empty steps (a repeated or trailing separator).
[[nodiscard]] inline std::filesystem::path tidy_path(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const std::filesystem::path& step : path) {
    if (step.empty() || step == ".") continue;
    out /= step;
  }
  return out;
}

}  // namespace orvane::detail
