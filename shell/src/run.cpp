#include "run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bridge.hpp"
#include "orvane/backend/app_state.hpp"
#include "orvane/backend/dispatcher.hpp"
#include "orvane/backend/settings.hpp"
#include "webkit_page.hpp"
#include "window.hpp"

namespace orvane::shell {
namespace {

constexpr const char* kProgramName = "orvane";
// The maker's reversed domain name, then the product name in lower case.
constexpr const char* kApplicationId = "net.orvanegame.orvane";

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "fatal: running the application failed: %s\n", why);
  std::fflush(stderr);
  // The command worker's thread is running; end without unwinding anything under it.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

void run() {
  // First, while this is the only thread.
  close_remote_inspector();
  try {
    AppState state(load_startup_config());
    GlibMainThread main_thread;
    PageBridge bridge(main_thread);
    CommandWorker worker(state, bridge);

    g_set_prgname(kProgramName);
    g_set_application_name(kWindowTitle);
    if (gtk_init_check(nullptr, nullptr) == FALSE) fail("the window system cannot start (no display)");
    gdk_set_program_class(kApplicationId);
    const MainWindow window = open_main_window(bridge, worker);
    g_signal_connect(window.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
  } catch (const std::exception& e) {
    fail(e.what());
  }
  // The process ends with the event loop. A sync thread may still hold the state and the
  // sink, so nothing is torn down under it and nothing waits for it.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace orvane::shell
