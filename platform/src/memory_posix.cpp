#include "orvane/platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace orvane {

void advise_dense_use(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  // Only whole large pages inside the block: the pages at its edges may hold other blocks.
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (size < kLargePage || last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace orvane
