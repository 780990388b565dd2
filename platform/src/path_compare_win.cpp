#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <limits>
#include <optional>

#include "orvane/platform/path_compare.hpp"
#include "orvane/platform/utf8.hpp"
#include "path_tidy.hpp"

namespace orvane {
namespace {

constexpr std::size_t kMaxCompared = static_cast<std::size_t>(std::numeric_limits<int>::max());

// NTFS names match whatever their letter case: the system's ordinal comparison, ignoring case.
// Nullopt for texts too long for the call.
std::optional<int> compare_ignoring_case(const std::wstring& left, const std::wstring& right) {
  if (left.size() > kMaxCompared || right.size() > kMaxCompared) return std::nullopt;
  switch (::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                 static_cast<int>(right.size()), TRUE)) {
    case CSTR_LESS_THAN: return -1;
    case CSTR_EQUAL: return 0;
    case CSTR_GREATER_THAN: return 1;
    default: return std::nullopt;
  }
}

}  // namespace

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring left = detail::tidy_path(a).make_preferred().native();
  const std::wstring right = detail::tidy_path(b).make_preferred().native();
  const std::optional<int> order = compare_ignoring_case(left, right);
  return order ? *order == 0 : left == right;
}

int compare_file_names(std::string_view a, std::string_view b) {
  const std::wstring left = utf8_to_wide(a);
  const std::wstring right = utf8_to_wide(b);
  if (const std::optional<int> order = compare_ignoring_case(left, right)) return *order;
  return left.compare(right) < 0 ? -1 : (left == right ? 0 : 1);
}

}  // namespace orvane
