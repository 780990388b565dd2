#include "orvane/platform/path_compare.hpp"

#include <algorithm>

#include "path_tidy.hpp"

namespace orvane {

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return detail::tidy_path(a) == detail::tidy_path(b);
}

int compare_file_names(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
  };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char left = fold(a[i]);
    const unsigned char right = fold(b[i]);
    if (left != right) return left < right ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace orvane
