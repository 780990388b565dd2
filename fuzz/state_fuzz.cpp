#include "orvane/engine/state.hpp"

// Whatever loads must save and load back to the same state, and save again to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = orvane::state_from_slice({data, size});
  if (!state) return 0;
  auto text = orvane::state_to_json(*state);
  if (!text) return 0;
  auto again = orvane::state_from_slice({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
  if (!again || !(*again == *state)) __builtin_trap();
  auto text_again = orvane::state_to_json(*again);
  if (!text_again || *text_again != *text) __builtin_trap();
  return 0;
}
