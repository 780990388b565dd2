#include <zstd.h>

#include "unpack_common.hpp"

// Random bytes as the decompressed tar: compress them first so the tar reader sees them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string compressed(ZSTD_compressBound(size), '\0');
  std::size_t n = ZSTD_compress(compressed.data(), compressed.size(), data, size, 1);
  if (ZSTD_isError(n)) return 0;
  compressed.resize(n);
  orvane::fuzz::unpack_into_scratch(std::move(compressed));
  return 0;
}
