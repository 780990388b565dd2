#pragma once
// The install folder, with every manifest path resolved beneath it: each folder on the way is
// opened from its parent without following a link, so nothing reached through it lies outside.
// The install folder itself may be reached through links: the user chose it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/platform/folder.hpp"
#include "orvane/platform/io_error.hpp"

namespace orvane {

class InstallFolder {
 public:
  // Nothing is opened or created yet; the folder is opened at its first use.
  explicit InstallFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  [[nodiscard]] const std::filesystem::path& path() const { return dir_; }

  // The open folder that holds the last step of a manifest path, and that step's name. Valid
  // until the next call on this object.
  struct Entry {
    const Folder& folder;
    std::string_view name;
  };

  // Where `rel` ("/" and "\" separate steps; empty and "." steps are skipped) lives. Fails with
  // not-found when the install folder or a folder on the way is missing, with `link_refusal`
  // naming the steps up to the link when one is a link, and with invalid input (before anything
  // is made) for a step the client's platform cannot hold (is_portable_name: a ".." step, a
  // colon, a trailing dot or space, a device name) or a path whose last step is not a name.
  [[nodiscard]] IoResult<Entry> locate(std::string_view rel);
  // The same, first creating the install folder and every missing folder on the way.
  [[nodiscard]] IoResult<Entry> locate_creating(std::string_view rel);
  // Whether a file or folder (not a link) is at `rel`, reached as `locate` reaches it; a
  // trailing separator or "." step names the folder before it, and an empty `rel` the install
  // folder itself. Any failure to look, a link on the way included, counts as absent.
  [[nodiscard]] bool holds_entry(std::string_view rel);
  // Lets go of the sub-folders kept open, after one of them was moved or deleted.
  void forget_folders() {
    open_.clear();
    last_found_ = 0;
  }

 private:
  struct OpenFolder {
    std::string rel;  // the folder's steps exactly as a manifest path spelled them
    Folder folder;
    std::uint64_t last_use = 0;
  };

  IoResult<Entry> find(std::string_view rel, bool create);
  // The open folder at `rel`: the install folder itself, one kept open, or one walked to and kept.
  IoResult<const Folder*> folder_at(std::string_view rel, bool create);
  // The kept folder at `rel`, marked as used now, or null.
  const Folder* kept_folder(std::string_view rel);
  // The folder at `rel` opened step by step from the install folder, never through a link.
  IoResult<Folder> walk_to(std::string_view rel, bool create) const;
  // Keeps `folder` open as the one at `rel`, in place of the one used longest ago when full.
  const Folder& keep_folder(std::string_view rel, Folder folder);

  // A manifest lists a folder's files together, so a few open folders serve nearly every lookup
  // and keep the pass to one metadata call per file.
  static constexpr std::size_t kOpenFolders = 16;

  std::filesystem::path dir_;
  Folder root_;
  std::vector<OpenFolder> open_;
  std::uint64_t uses_ = 0;
  std::size_t last_found_ = 0;  // where the last lookup found its folder
};

}  // namespace orvane
