#include "orvane/engine/install_folder.hpp"

#include <algorithm>

#include "orvane/platform/file_name.hpp"
#include "orvane/platform/fs.hpp"
#include "path_steps.hpp"

namespace orvane {
namespace {

IoError invalid_path(std::string_view rel) {
  return IoError::with_message(IoKind::InvalidInput, "not a path inside the install folder: " + std::string(rel));
}

}  // namespace

IoResult<InstallFolder::Entry> InstallFolder::locate(std::string_view rel) { return find(rel, false); }

IoResult<InstallFolder::Entry> InstallFolder::locate_creating(std::string_view rel) { return find(rel, true); }

bool InstallFolder::holds_entry(std::string_view rel) {
  // Trailing separators and "." steps name the folder before them.
  for (;;) {
    while (!rel.empty() && is_separator(rel.back())) rel.remove_suffix(1);
    if (rel == "." || rel.ends_with("/.") || rel.ends_with("\\.")) {
      rel.remove_suffix(1);
    } else {
      break;
    }
  }
  if (rel.empty()) return folder_at(rel, false).has_value();
  const auto at = locate(rel);
  if (!at) return false;
  const auto meta = at->folder.meta(at->name);
  return meta && !meta->is_link;
}

IoResult<InstallFolder::Entry> InstallFolder::find(std::string_view rel, bool create) {
  const auto last = std::find_if(rel.rbegin(), rel.rend(), is_separator);
  const std::size_t name_start = static_cast<std::size_t>(rel.rend() - last);
  const std::string_view name = rel.substr(name_start);
  if (!is_portable_name(name)) return std::unexpected(invalid_path(rel));
  const std::string_view parent = rel.substr(0, name_start == 0 ? 0 : name_start - 1);
  ORVANE_ASSIGN_OR_RETURN(const Folder* folder, folder_at(parent, create));
  return Entry{*folder, name};
}

IoResult<const Folder*> InstallFolder::folder_at(std::string_view rel, bool create) {
  if (!root_.is_open()) {
    if (create) ORVANE_TRY(create_folders(dir_));
    ORVANE_ASSIGN_OR_RETURN(root_, Folder::open(dir_));
  }
  if (std::all_of(rel.begin(), rel.end(), [](char c) { return is_separator(c) || c == '.'; }) &&
      rel.find("..") == std::string_view::npos) {
    return &root_;
  }
  ++uses_;
  if (const Folder* kept = kept_folder(rel)) return kept;
  ORVANE_ASSIGN_OR_RETURN(Folder walked, walk_to(rel, create));
  return &keep_folder(rel, std::move(walked));
}

const Folder* InstallFolder::kept_folder(std::string_view rel) {
  if (last_found_ < open_.size() && open_[last_found_].rel == rel) {
    open_[last_found_].last_use = uses_;
    return &open_[last_found_].folder;
  }
  for (std::size_t i = 0; i < open_.size(); ++i) {
    if (open_[i].rel == rel) {
      open_[i].last_use = uses_;
      last_found_ = i;
      return &open_[i].folder;
    }
  }
  return nullptr;
}

IoResult<Folder> InstallFolder::walk_to(std::string_view rel, bool create) const {
  // One step at a time from the install folder, none of them through a link; a step that is no
  // name the client can hold (a ".." step among them) is refused before any folder is made.
  bool all_names = true;
  for_each_step(rel, [&](std::string_view step, std::size_t) {
    all_names = all_names && (step.empty() || step == "." || is_portable_name(step));
  });
  if (!all_names) return std::unexpected(invalid_path(rel));
  Folder walked;
  const Folder* at = &root_;
  IoResult<void> walk;
  for_each_step(rel, [&](std::string_view step, std::size_t end) {
    if (!walk || step.empty() || step == ".") return;
    auto next = at->open_folder(step, create);
    if (!next) {
      walk =
          std::unexpected(is_link_refusal(next.error()) ? link_refusal(rel.substr(0, end)) : std::move(next).error());
      return;
    }
    walked = std::move(*next);
    at = &walked;
  });
  ORVANE_TRY(walk);
  return walked;
}

const Folder& InstallFolder::keep_folder(std::string_view rel, Folder folder) {
  if (open_.size() < kOpenFolders) {
    open_.push_back(OpenFolder{std::string(rel), std::move(folder), uses_});
    last_found_ = open_.size() - 1;
  } else {
    // The folder used longest ago makes room.
    const auto oldest = std::min_element(
        open_.begin(), open_.end(), [](const OpenFolder& a, const OpenFolder& b) { return a.last_use < b.last_use; });
    *oldest = OpenFolder{std::string(rel), std::move(folder), uses_};
    last_found_ = static_cast<std::size_t>(oldest - open_.begin());
  }
  return open_[last_found_].folder;
}

}  // namespace orvane
