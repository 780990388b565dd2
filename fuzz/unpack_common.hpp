#pragma once
// Feeds bytes to unpack_archive into a scratch folder that is emptied for every input.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "memory_reader.hpp"
#include "orvane/engine/bootstrap.hpp"

namespace orvane::fuzz {

inline void unpack_into_scratch(std::string compressed) {
  namespace fs = std::filesystem;
  static const fs::path root = fs::temp_directory_path() / ("orvane-unpack-fuzz-" + std::to_string(::getpid()));
  // Nested, so that links climbing a few levels out still land inside the watched root.
  static const fs::path install = root / "a" / "b" / "install";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(install, ec);
  auto size = compressed.size();
  auto result = unpack_archive(std::make_unique<test::MemoryReader>(std::move(compressed)), size, install, "Wow.exe",
                               [](orvane::BootstrapPhase, std::uint64_t, std::uint64_t) {});
  if (!result) (void)patch_error_text(result.error());
  // Nothing may ever land beside the install folder.
  for (const fs::path& level : {root, root / "a", root / "a" / "b"}) {
    for (const auto& entry : fs::directory_iterator(level, ec)) {
      const fs::path& p = entry.path();
      if (p != root / "a" && p != root / "a" / "b" && p != install) __builtin_trap();
    }
  }
}

}  // namespace orvane::fuzz
