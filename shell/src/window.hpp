#pragma once
// The one window "main": a GTK window holding the web view that shows the built-in page.

#include <gtk/gtk.h>

#include "bridge.hpp"

namespace orvane::shell {

inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Orvane";
inline constexpr int kWindowWidth = 1000;
inline constexpr int kWindowHeight = 660;
inline constexpr int kMinWidth = 860;
inline constexpr int kMinHeight = 560;
// The page is served from memory under this scheme; nothing is read from disk to show it.
inline constexpr const char* kPageScheme = "orvane";
inline constexpr const char* kStartPage = "orvane://app/index.html";

// Builds and shows the window, attaches its page to `bridge` and `worker`, and loads the
// start page. Closing the window ends the event loop.
void open_main_window(PageBridge& bridge, CommandWorker& worker);

// The 32 x 32 RGBA window icon, drawn in code.
[[nodiscard]] GdkPixbuf* make_window_icon();

}  // namespace orvane::shell
