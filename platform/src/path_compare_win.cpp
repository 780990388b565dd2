#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <limits>

#include "orvane/platform/path_compare.hpp"
#include "path_tidy.hpp"

namespace orvane {

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // NTFS folder names match whatever their letter case: compare ordinally, ignoring case.
  const std::wstring left = detail::tidy_path(a).make_preferred().native();
  const std::wstring right = detail::tidy_path(b).make_preferred().native();
  constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (left.size() > kMax || right.size() > kMax) return left == right;
  return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace orvane
