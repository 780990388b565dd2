#include "orvane/platform/memory.hpp"

namespace orvane {

// Large pages on Windows need a privilege that a launcher does not hold; the hint does nothing.
void advise_dense_use(void*, std::size_t) noexcept {}

}  // namespace orvane
