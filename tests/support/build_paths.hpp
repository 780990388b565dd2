#pragma once
// Where the suites find the checkout and the build tree. Only build_paths.cpp is compiled with
// these folders, so every other test source compiles the same in any clone.

#include <string>

namespace orvane::test {

// The source tree's root, as the suites' programs reach it (under Wine, through drive Z:).
[[nodiscard]] std::string source_dir();
// The build tree's root, likewise.
[[nodiscard]] std::string binary_dir();
// The certificate bundle whose roots the build embedded, likewise.
[[nodiscard]] std::string trusted_roots_file();

}  // namespace orvane::test
