#pragma once
// The page bridge on WebKitGTK: the script interface injected into the view, its messages handed
// to the protocol, its navigations, drops, context menu and printing held to the built-in page.

#include <webkit2/webkit2.h>

#include <functional>

#include "bridge.hpp"

namespace orvane::shell {

// Hands tasks to the GLib main context, always through its queue: a task never runs on the
// caller's thread, even when no loop is running. Stateless, so it is usable at any time.
class GlibMainThread final : public MainThread {
 public:
  void post(std::function<void()> task) override;
};

// Takes out of the process environment what would have WebKit list the page on a loopback
// inspector that any local process can drive (WEBKIT_INSPECTOR_SERVER,
// WEBKIT_INSPECTOR_HTTP_SERVER). Call it before any thread starts and before the first web view.
void close_remote_inspector();

// Ties `view` to `bridge` for the view's life: called once on a new view, before it loads anything.
// From then on the view shows only the built-in page (every other navigation and every new window
// is refused, nothing can be dropped on it, its context menu offers no navigation, it never
// prints) and the bridge hears only the script interface of its top document: no frame and no
// other script of the page can post to the native side. Calls go to `worker`, which must outlive
// the view's use of it.
void attach_page(WebKitWebView* view, PageBridge& bridge, CommandWorker& worker);

}  // namespace orvane::shell
