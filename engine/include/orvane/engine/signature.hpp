#pragma once
// minisign verification of "manifest.json" (prehashed Ed25519 only).

#include <cstdint>
#include <span>
#include <string_view>

#include "orvane/engine/error.hpp"

namespace orvane {

// Checks `signature_text` (the whole ".minisig" file, four lines) over `manifest` with the key
// whose base64 line is `public_key_text`: the key ids must match, the signature must be the
// prehashed kind (BLAKE2b-512, then Ed25519), and the global signature must cover it and the
// trusted comment. Success, or BadSignature for every failure whatsoever.
[[nodiscard]] Result<void> verify_manifest(std::span<const std::uint8_t> manifest,
                                           std::string_view signature_text,
                                           std::string_view public_key_text);

}  // namespace orvane
