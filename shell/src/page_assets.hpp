#pragma once
// The page files and the script interface, carried inside the executable.

#include <span>
#include <string_view>

namespace orvane::shell {

struct PageAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::string_view bytes;
};

// Both defined in the source generated from ui/ at build time.
// The files served to the web view: the page, its style sheet and its script.
[[nodiscard]] std::span<const PageAsset> page_assets();
// ui/bridge.js, injected into the page before the page's own script runs. It offers
// window.__orvane.invoke(name, args), a promise that resolves with the JSON result or rejects with
// the error text, and window.__orvane.listen(event, callback).
[[nodiscard]] std::string_view page_interface_script();

// The asset at `path` (as the URI gives it, with its leading "/"), or nullptr.
[[nodiscard]] const PageAsset* find_page_asset(std::string_view path);

}  // namespace orvane::shell
