#include "orvane/platform/path_compare.hpp"

#include "path_tidy.hpp"

namespace orvane {

bool same_folder_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return detail::tidy_path(a) == detail::tidy_path(b);
}

}  // namespace orvane
