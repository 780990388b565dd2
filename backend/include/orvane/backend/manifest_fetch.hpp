#pragma once
// The one road to a release: origin text -> content source -> verified, parsed manifest.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/backend/app_state.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/engine/source.hpp"
#include "orvane/platform/io_error.hpp"

namespace orvane {

// An HttpSource when the origin begins with "http://" or "https://" (exact bytes), else a
// LocalDirSource rooted at the origin text. Every use takes a fresh one.
[[nodiscard]] std::unique_ptr<ContentSource> make_source(std::string_view origin);

// The whole content of `rel`, read from offset 0, or the error's display text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> fetch_bytes(ContentSource& source,
                                                                                std::string_view rel);

// The text of the first invalid UTF-8 sequence in `bytes`, or nullopt when all is valid.
[[nodiscard]] std::optional<std::string> utf8_error_text(std::span<const std::uint8_t> bytes);

// The last non-blank line of a minisign public-key file, trimmed; empty when none.
[[nodiscard]] std::string_view public_key_line(std::string_view key_text);

// Reads "/manifest.json", then "/manifest.json.minisig", verifies the signature against
// `trusted_key` and parses the manifest. Failures come back as their display text: a fetch's
// IoError::text, the signature file's utf8_error_text, or patch_error_text of the refused
// signature or manifest (BadSignature, Json, UnsupportedSchema).
[[nodiscard]] std::expected<Manifest, std::string> fetch_manifest(std::string_view origin,
                                                                  std::string_view trusted_key = built_in_public_key());

}  // namespace orvane
