#pragma once
// A state's record of one path, for assertions.

#include <gtest/gtest.h>

#include <string_view>

#include "orvane/engine/state.hpp"

namespace orvane::test {

// The record of `path`; a test failure and an empty record when there is none.
[[nodiscard]] inline FileState record_of(const FileStateMap& files, std::string_view path) {
  const auto found = files.find(path);
  if (found != files.end()) return found->second;
  ADD_FAILURE() << "no record of " << path;
  return FileState{};
}

}  // namespace orvane::test
