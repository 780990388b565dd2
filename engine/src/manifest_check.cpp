#include "manifest_check.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "orvane/engine/paths.hpp"
#include "orvane/platform/path_compare.hpp"
#include "path_steps.hpp"
#include "refusal.hpp"
#include "slices.hpp"

namespace orvane {
namespace {

// Whether `path` is spelled as its own key already, as nearly every manifest path is.
bool is_own_key(std::string_view path) {
  bool own = !path.empty();
  for_each_step(path, [&](std::string_view step, std::size_t end) {
    own = own && !step.empty() && step != "." && (end == path.size() || path[end] == '/');
  });
  return own;
}

// The first step of the path's key.
std::string_view first_step(std::string_view path) {
  std::string_view first;
  bool found = false;
  for_each_step(path, [&](std::string_view step, std::size_t) {
    if (found || step.empty() || step == ".") return;
    first = step;
    found = true;
  });
  return first;
}

bool in_staging_folder(std::string_view path, std::string_view staging_name) {
  if (staging_name.empty()) return false;
  return compare_file_names(first_step(path), staging_name) == 0;
}

Result<void> check_one(std::string_view path, std::string_view staging_name) {
  if (!is_safe_entry_path(path) || in_staging_folder(path, staging_name))
    return std::unexpected(refusal::unsafe_path(path));
  return {};
}

// The manifest's file paths by their keys. A path that is its own key is not copied: a large
// manifest's texts are held once.
class FileKeys {
 public:
  explicit FileKeys(const std::vector<FileEntry>& files) : files_(files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!is_own_key(files[i].path)) respelled_.emplace_back(i, file_key(files[i].path));
    }
  }
  [[nodiscard]] std::string_view key(std::size_t i) const {
    const auto at = std::lower_bound(respelled_.begin(), respelled_.end(), i,
                                     [](const auto& r, std::size_t j) { return r.first < j; });
    if (at != respelled_.end() && at->first == i) return at->second;
    return files_[i].path;
  }

 private:
  const std::vector<FileEntry>& files_;
  std::vector<std::pair<std::size_t, std::string>> respelled_;  // by position in the manifest
};

}  // namespace

std::string file_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for_each_step(path, [&](std::string_view step, std::size_t) {
    if (step.empty() || step == ".") return;
    if (!key.empty()) key.push_back('/');
    key.append(step);
  });
  return key;
}

Result<void> check_manifest_paths(const Manifest& manifest, std::string_view staging_name) {
  // A large manifest's entries are judged on a few threads; the failure given is still that of
  // the first bad entry in manifest order.
  const std::vector<FileEntry>& files = manifest.files;
  ORVANE_TRY(for_each_slice(files.size(), [&](std::size_t begin, std::size_t end) -> Result<void> {
    for (std::size_t i = begin; i < end; ++i) {
      ORVANE_TRY(check_one(files[i].path, staging_name));
      ORVANE_TRY(refusal::check_staging_name(files[i].sha256));
    }
    return {};
  }));
  for (const std::string& removed : manifest.removed) ORVANE_TRY(check_one(removed, staging_name));
  ORVANE_TRY(check_one(manifest.realm.path, staging_name));

  // Entries that name one file sit side by side once sorted; within them, manifest order.
  const FileKeys keys(manifest.files);
  std::vector<std::size_t> order(manifest.files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key_less = [&](std::size_t a, std::size_t b) { return compare_file_names(keys.key(a), keys.key(b)) < 0; };
  if (!std::is_sorted(order.begin(), order.end(), key_less)) std::stable_sort(order.begin(), order.end(), key_less);
  for (std::size_t i = 1; i < order.size(); ++i) {
    const FileEntry& first = manifest.files[order[i - 1]];
    const FileEntry& second = manifest.files[order[i]];
    if (compare_file_names(keys.key(order[i - 1]), keys.key(order[i])) != 0) continue;
    if (first.sha256 != second.sha256 || first.size != second.size) {
      return std::unexpected(refusal::one_file_twice(first.path, second.path));
    }
  }
  const std::string realm = file_key(manifest.realm.path);
  const auto listed = std::lower_bound(order.begin(), order.end(), realm, [&](std::size_t i, const std::string& r) {
    return compare_file_names(keys.key(i), r) < 0;
  });
  if (listed != order.end() && compare_file_names(keys.key(*listed), realm) == 0) {
    return std::unexpected(refusal::realm_path_listed(manifest.realm.path));
  }
  return {};
}

}  // namespace orvane
