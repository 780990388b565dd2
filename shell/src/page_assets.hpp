#pragma once
// The three page files, carried inside the executable.

#include <span>
#include <string_view>

namespace orvane::shell {

struct PageAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::string_view bytes;
};

// Defined in the source generated from ui/ at build time.
[[nodiscard]] std::span<const PageAsset> page_assets();

// The asset at `path` (as the URI gives it, with its leading "/"), or nullptr.
[[nodiscard]] const PageAsset* find_page_asset(std::string_view path);

}  // namespace orvane::shell
