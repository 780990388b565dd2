#include "unpack_common.hpp"

// Random bytes as the compressed stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::fuzz::unpack_into_scratch(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
