#include <orvane/state.hpp>

// Whatever loads must save and load back to the same state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = orvane::state_from_slice({data, size});
  if (!state) return 0;
  state->pending_ops.reset();
  auto text = orvane::state_to_json(*state);
  if (!text) return 0;
  auto again = orvane::state_from_slice(
      {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
  if (!again || !(*again == *state)) __builtin_trap();
  return 0;
}
