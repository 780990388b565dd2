#include "build_paths.hpp"

namespace orvane::test {

std::string source_dir() { return ORVANE_SOURCE_DIR; }
std::string binary_dir() { return ORVANE_BINARY_DIR; }
std::string trusted_roots_file() { return ORVANE_TRUSTED_ROOTS_FILE; }

}  // namespace orvane::test
