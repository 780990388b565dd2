#pragma once
// A release made on the spot: its payload files in an origin folder and the manifest that lists them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvane/engine/manifest.hpp"

namespace orvane::test {

struct ReleaseFile {
  std::string path;  // install-relative, as the manifest writes it
  std::string content;
};

struct ReleaseSpec {
  std::uint64_t version = 1;
  std::vector<ReleaseFile> files;
  std::vector<std::string> removed;
  Realm realm{"set realmlist logon.example.test", "realmlist.wtf"};
};

// Stores each file's content in `origin` as "files/<sha256>" and returns a manifest whose urls
// are "/files/<sha256>", so one origin folder can hold several releases at once.
[[nodiscard]] Manifest publish_release(const std::filesystem::path& origin, const ReleaseSpec& spec);

// What an install folder holds once the release is in place: every file and the realm list
// (ASCII white space trimmed, one LF), with "/" separators so it compares with client_tree.
[[nodiscard]] std::map<std::string, std::string> release_tree(const ReleaseSpec& spec);

// Every regular file below `install_dir`, leaving out the staging folder ".staging" and, unless
// asked for, the ".bak" files.
[[nodiscard]] std::map<std::string, std::string> client_tree(const std::filesystem::path& install_dir,
                                                             bool with_bak = false);

// Relative names of every entry below `root` (folders end in "/") with each file's digest and
// write time, for "nothing was touched" checks.
[[nodiscard]] std::map<std::string, std::string> folder_listing(const std::filesystem::path& root);

}  // namespace orvane::test
