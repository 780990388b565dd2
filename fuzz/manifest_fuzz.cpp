/*
 * Parses each input as a manifest and formats any error's text.
 */
#include "orvane/engine/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = orvane::parse_manifest({data, size});
  if (!result) (void)orvane::patch_error_text(result.error());
  return 0;
}
