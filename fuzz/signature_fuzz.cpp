/*
 * Splits each input at its first two NUL bytes into key text, signature text and manifest bytes,
 * then verifies the manifest with them.
 */
#include "orvane/engine/signature.hpp"

#include <string_view>
#include <variant>

// Input: key text, NUL, signature text, NUL, manifest bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto first = all.find('\0');
  if (first == std::string_view::npos) return 0;
  auto second = all.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view key = all.substr(0, first);
  // The bytes strictly between the two NULs: with first at 2 and second at 5, the length is 5 - 2
  // - 1 = 2 bytes.
  std::string_view sig = all.substr(first + 1, second - first - 1);
  // Everything after the second NUL, which may be empty.
  auto manifest = all.substr(second + 1);
  auto result =
      orvane::verify_manifest({reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()}, sig, key);
  // Every refusal is BadSignature and nothing else.
  if (!result && !std::holds_alternative<orvane::patch_error::BadSignature>(result.error().value)) __builtin_trap();
  return 0;
}
