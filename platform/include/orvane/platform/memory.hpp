#pragma once
// Hints about how a block of memory is used.

#include <cstddef>

namespace orvane {

// Says that the whole of a large block (a document read whole, a long list) is about to be
// written, so that the system may back it with large pages and map it in a few steps instead of
// one per page. Call it before the block is first written. Only a hint: it may do nothing, and
// it never fails or changes the block's content.
void advise_dense_use(void* data, std::size_t size) noexcept;

}  // namespace orvane
