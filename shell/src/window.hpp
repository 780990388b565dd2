#pragma once
// The one window "main": a GTK window holding the web view that shows the built-in page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge.hpp"

namespace orvane::shell {

inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowTitle = "Orvane";
inline constexpr int kWindowWidth = 1000;
inline constexpr int kWindowHeight = 660;
inline constexpr int kMinWidth = 860;
inline constexpr int kMinHeight = 560;

// The window and its view; GTK owns both, and they live until the window is destroyed.
struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Builds and shows the window, ties its page to `bridge` and `worker`, and loads the built-in page.
// `bridge` and `worker` must outlive the window.
MainWindow open_main_window(PageBridge& bridge, CommandWorker& worker);

// The 32 x 32 RGBA window icon, drawn in code.
[[nodiscard]] GdkPixbuf* make_window_icon();

}  // namespace orvane::shell
