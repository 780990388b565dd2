#include "manifest_check.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "orvane/engine/paths.hpp"
#include "orvane/platform/path_compare.hpp"
#include "path_steps.hpp"
#include "staging_name.hpp"

namespace orvane {
namespace {

PatchError refusal(std::string text) { return PatchError(GeneralError{std::move(text), std::nullopt}); }

PatchError unsafe_path(std::string_view path) { return refusal("unsafe path in manifest: " + std::string(path)); }

// The steps of a safe path, "." and empty steps dropped, joined by "/": one spelling per file.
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

bool in_staging_folder(std::string_view path, std::string_view staging_name) {
  if (staging_name.empty()) return false;
  const std::string key = file_key(path);
  const std::string_view first = std::string_view(key).substr(0, key.find('/'));
  return compare_file_names(first, staging_name) == 0;
}

Result<void> check_one(std::string_view path, std::string_view staging_name) {
  if (!is_safe_entry_path(path) || in_staging_folder(path, staging_name)) return std::unexpected(unsafe_path(path));
  return {};
}

struct Keyed {
  std::string key;
  const FileEntry* entry;
};

bool key_less(const Keyed& a, const Keyed& b) { return compare_file_names(a.key, b.key) < 0; }

}  // namespace

Result<void> check_manifest_paths(const Manifest& manifest, std::string_view staging_name) {
  std::vector<Keyed> files;
  files.reserve(manifest.files.size());
  for (const FileEntry& entry : manifest.files) {
    ORVANE_TRY(check_one(entry.path, staging_name));
    if (!is_safe_file_name(entry.sha256)) return std::unexpected(unsafe_staging_name(entry.sha256));
    files.push_back(Keyed{file_key(entry.path), &entry});
  }
  for (const std::string& removed : manifest.removed) ORVANE_TRY(check_one(removed, staging_name));
  ORVANE_TRY(check_one(manifest.realm.path, staging_name));

  // Entries that name one file sit side by side once sorted; within them, manifest order.
  std::stable_sort(files.begin(), files.end(), key_less);
  for (std::size_t i = 1; i < files.size(); ++i) {
    const FileEntry& first = *files[i - 1].entry;
    const FileEntry& second = *files[i].entry;
    if (compare_file_names(files[i - 1].key, files[i].key) != 0) continue;
    if (first.sha256 != second.sha256 || first.size != second.size) {
      return std::unexpected(
          refusal("manifest names one file twice with different content: " + first.path + " and " + second.path));
    }
  }
  const Keyed realm{file_key(manifest.realm.path), nullptr};
  const auto listed = std::lower_bound(files.begin(), files.end(), realm, key_less);
  if (listed != files.end() && compare_file_names(listed->key, realm.key) == 0) {
    return std::unexpected(refusal("realm list path names a listed file in manifest: " + manifest.realm.path));
  }
  return {};
}

}  // namespace orvane
