#pragma once
// minisign verification of "manifest.json" (prehashed Ed25519 only).

#include <cstdint>
#include <span>
#include <string_view>

#include "orvane/engine/error.hpp"

namespace orvane {

// Success, or BadSignature for every failure whatsoever.
[[nodiscard]] Result<void> verify_manifest(std::span<const std::uint8_t> manifest,
                                           std::string_view signature_text,
                                           std::string_view public_key_text);

}  // namespace orvane
