#pragma once
// What the folder's steps make of a Windows reparse point, from what opening the entry as itself
// found: its attributes and its reparse tag. Only Windows has reparse points; the decision holds
// no system call, so it is the same on every build and is tested on each.

#include <cstdint>

namespace orvane {

enum class ReparseVerdict : std::uint8_t {
  Plain,    // no reparse point: the entry as opened
  Link,     // it names another place: never followed (refused, or taken as itself)
  Content,  // it stands for its own content: opened again through the filter that supplies it
};

// A reparse point is a link when its tag says that it stands for another named entity (the
// tag's name-surrogate bit): symbolic links, junctions and volume mount points, WSL's symbolic
// links and the like. Every other tag stands for the file's own content (deduplicated files,
// cloud placeholders such as OneDrive's, compressed system files); one that no filter supplies
// fails to open through it, so nothing is followed either way. Without the reparse-point
// attribute the tag means nothing.
[[nodiscard]] ReparseVerdict reparse_verdict(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace orvane
