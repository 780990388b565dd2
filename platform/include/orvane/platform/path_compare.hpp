#pragma once
// Whether two folder paths name the same folder, judged on their text alone.

#include <filesystem>

namespace orvane {

// True when `a` and `b` are the same path once "." steps and repeated or trailing separators are
// dropped; letter case counts only where the file system keeps it (it does not on Windows).
// ".." steps and links are left as written: nothing on disk is looked at. Cannot fail.
[[nodiscard]] bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane
