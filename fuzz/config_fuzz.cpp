#include "orvane/backend/settings.hpp"

// Whatever parses must come back unchanged from the written file form and from the compact form.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = orvane::parse_launcher_config(std::span<const std::uint8_t>(data, size));
  if (!config) return 0;
  for (const std::string& text :
       {orvane::launcher_config_file_text(*config), orvane::serialize_launcher_config(*config)}) {
    auto again = orvane::parse_launcher_config(std::string_view(text));
    if (!again || !(*again == *config)) __builtin_trap();
  }
  return 0;
}
