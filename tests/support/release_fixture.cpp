/*
 * Builds test releases and snapshots folders to compare against them. publish_release stores
 * payloads under their digest and returns the manifest in memory, without writing it. release_tree
 * gives the expected install contents for a spec and client_tree reads an install folder. Both are
 * keyed by "/"-separated relative paths, so the two maps compare directly. folder_listing adds
 * digests and write times to catch any change.
 */
#include "release_fixture.hpp"

#include <algorithm>

#include "test_support.hpp"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Turns backslashes into slashes, so "Data\\a.mpq" becomes "Data/a.mpq".
std::string generic(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

Manifest publish_release(const fs::path& origin, const ReleaseSpec& spec) {
  Manifest manifest;
  manifest.version = spec.version;
  // Version 3 gives the display version "1.3".
  manifest.display_version = "1." + std::to_string(spec.version);
  manifest.released_at = "2024-01-01T00:00:00Z";
  manifest.min_launcher_version = "0.2.0";
  manifest.realm = spec.realm;
  manifest.removed = spec.removed;
  for (const ReleaseFile& file : spec.files) {
    const std::string sha = sha256_hex(file.content);
    write_file(origin / "files" / sha, file.content);
    manifest.files.push_back(FileEntry{file.path, file.content.size(), sha, "/files/" + sha, {}});
  }
  return manifest;
}

std::map<std::string, std::string> release_tree(const ReleaseSpec& spec) {
  std::map<std::string, std::string> tree;
  // A later file with the same path replaces an earlier one.
  for (const ReleaseFile& file : spec.files) tree[generic(file.path)] = file.content;
  std::string realmlist = spec.realm.realmlist;
  // Strips only trailing space, tab, CR and LF; "set realmlist x\r\n" becomes "set realmlist x"
  // and then gets one "\n".
  while (!realmlist.empty() && std::string_view(" \t\r\n").find(realmlist.back()) != std::string_view::npos) {
    realmlist.pop_back();
  }
  // Written last, so the realm file replaces any payload at the same path.
  tree[generic(spec.realm.path)] = realmlist + "\n";
  return tree;
}

std::map<std::string, std::string> client_tree(const fs::path& install_dir, bool with_bak) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  // A missing folder gives an empty map; `ec` keeps the check from throwing.
  if (!fs::exists(install_dir, ec)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(install_dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), install_dir).generic_string();
    // Staging files are always left out.
    if (rel.starts_with(".staging/")) continue;
    if (!with_bak && rel.ends_with(".bak")) continue;
    tree.emplace(rel, read_file(entry.path()));
  }
  return tree;
}

std::map<std::string, std::string> folder_listing(const fs::path& root) {
  std::map<std::string, std::string> listing;
  std::error_code ec;
  if (!fs::exists(root, ec)) return listing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      // Folders get a trailing "/" and an empty value, so they never clash with file names.
      listing.emplace(rel + "/", "");
    } else {
      // The write time too, so a rewrite with the same bytes still shows.
      const auto written = fs::last_write_time(entry.path()).time_since_epoch().count();
      // The value reads "<digest>@<ticks>".
      listing.emplace(rel, sha256_hex(read_file(entry.path())) + "@" + std::to_string(written));
    }
  }
  return listing;
}

}  // namespace orvane::test
