#pragma once
// Process start-up: settings, shared state, the command worker, then the window's event loop.

namespace orvane::shell {

// Never returns: the process ends when the event loop ends, or with a fatal error when the
// window system cannot start.
[[noreturn]] void run();

}  // namespace orvane::shell
