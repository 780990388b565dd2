#pragma once
// A game probe that answers as told; no gtest, so the benchmarks use it too.

#include <functional>

#include "orvane/engine/sync.hpp"

namespace orvane::test {

// Answers `running` (not running unless set), counts its calls and runs `on_call` at each.
class StubProbe final : public GameProbe {
 public:
  bool is_running() override {
    ++calls;
    if (on_call) on_call();
    return running;
  }
  bool running = false;
  int calls = 0;
  std::function<void()> on_call;
};

}  // namespace orvane::test
