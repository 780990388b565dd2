#pragma once
// minisign verification of "manifest.json" (prehashed Ed25519 only).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "orvane/engine/error.hpp"

namespace orvane {

// The BLAKE2b-512 prehash that a minisign signature covers, made as the manifest's bytes pass.
class ManifestDigest {
 public:
  ManifestDigest();
  ~ManifestDigest();
  ManifestDigest(const ManifestDigest&) = delete;
  ManifestDigest& operator=(const ManifestDigest&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  // The digest of every byte given; nullopt when it could not be made. Call once.
  [[nodiscard]] std::optional<std::array<std::uint8_t, 64>> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// verify_manifest for a manifest given by its digest (a failed digest is nullopt).
[[nodiscard]] Result<void> verify_manifest_digest(const std::optional<std::array<std::uint8_t, 64>>& digest,
                                                  std::string_view signature_text, std::string_view public_key_text);

// Checks `signature_text` (the whole ".minisig" file, four lines) over `manifest` with the key
// whose base64 line is `public_key_text`: the key ids must match, the signature must be the
// prehashed kind (BLAKE2b-512, then Ed25519), and the global signature must cover it and the
// trusted comment. Success, or BadSignature for every failure whatsoever.
[[nodiscard]] Result<void> verify_manifest(std::span<const std::uint8_t> manifest, std::string_view signature_text,
                                           std::string_view public_key_text);

}  // namespace orvane
