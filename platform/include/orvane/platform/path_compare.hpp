#pragma once
// Whether two paths name the same folder or file, judged on their text alone.

#include <filesystem>
#include <string_view>

namespace orvane {

// True when `a` and `b` are the same path once "." steps and repeated or trailing separators are
// dropped; letter case counts only where the file system keeps it (it does not on Windows).
// ".." steps and links are left as written: nothing on disk is looked at. Cannot fail.
[[nodiscard]] bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Orders two UTF-8 names (or paths with one spelling of their separators) as the client's file
// system tells them apart, letter case ignored: negative, zero (one file on Windows) or positive,
// a total order. Windows uses the system's own ordinal comparison ignoring case; elsewhere
// ASCII letters are folded and every other byte compares as it is. Cannot fail.
[[nodiscard]] int compare_file_names(std::string_view a, std::string_view b);

}  // namespace orvane
