#include "orvane/backend/manifest_fetch.hpp"

#include <algorithm>

#include "orvane/engine/signature.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/platform/memory.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {

std::unique_ptr<ContentSource> make_source(std::string_view origin) {
  if (origin.starts_with("http://") || origin.starts_with("https://"))
    return std::make_unique<HttpSource>(std::string(origin));
  return std::make_unique<LocalDirSource>(native_path(origin));
}

namespace {

// A length the origin claims is believed up to this much; past it the buffer grows as bytes arrive.
constexpr std::uint64_t kMostTrustedHint = 128ull << 20;
constexpr std::size_t kFirstBuffer = 64 * 1024;
// Each read fills at most this much, so that only what arrives is ever touched.
constexpr std::size_t kReadSlice = 1 << 20;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> fetch_bytes(ContentSource& source, std::string_view rel) {
  auto reader = source.open_range(rel, 0);
  if (!reader) return std::unexpected(reader.error().text());
  // Read straight into one buffer of the announced size (one byte more, for the read that finds
  // the end), so a manifest is neither copied nor moved while it arrives.
  std::vector<std::uint8_t> bytes;
  const std::uint64_t hint = std::min((*reader)->size_hint().value_or(0), kMostTrustedHint);
  const auto make_room = [&bytes](std::size_t room) {
    bytes.reserve(room);
    advise_dense_use(bytes.data(), bytes.capacity());
  };
  make_room(std::max<std::size_t>(static_cast<std::size_t>(hint) + 1, kFirstBuffer));
  for (;;) {
    if (bytes.size() == bytes.capacity()) make_room(2 * bytes.capacity());
    const std::size_t filled = bytes.size();
    bytes.resize(filled + std::min(bytes.capacity() - filled, kReadSlice));
    auto placed = (*reader)->read(std::span(bytes).subspan(filled));
    if (!placed) return std::unexpected(placed.error().text());
    bytes.resize(filled + *placed);
    if (*placed == 0) break;
  }
  return bytes;
}

std::optional<std::string> utf8_error_text(std::span<const std::uint8_t> bytes) {
  const auto fault = first_utf8_fault(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!fault) return std::nullopt;
  if (fault->length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->index);
}

std::string_view public_key_line(std::string_view key_text) {
  // Walk the LF-separated lines from the last; a CR before an LF is trimmed with the line.
  std::size_t end = key_text.size();
  while (true) {
    const std::size_t lf = end == 0 ? std::string_view::npos : key_text.rfind('\n', end - 1);
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    const std::string_view line = trim_white_space(key_text.substr(begin, end - begin));
    if (!line.empty()) return line;
    if (lf == std::string_view::npos) return {};
    end = lf;
  }
}

std::expected<Manifest, std::string> fetch_manifest(std::string_view origin, std::string_view trusted_key) {
  const auto source = make_source(origin);
  // The manifest is read as it arrives, hashed for its signature and parsed on the way, so that
  // its texts are held once, as the parsed release, never also as the whole document. Nothing of
  // it counts before the signature is checked, and a broken document is reported only after.
  auto opened = source->open_range("/manifest.json", 0);
  if (!opened) return std::unexpected(opened.error().text());
  ByteReader& reader = **opened;
  ManifestDigest digest;
  std::optional<IoError> failure;
  const JsonPull pull = [&](std::span<std::uint8_t> buf) -> std::size_t {
    auto placed = reader.read(buf);
    if (!placed) {
      failure = std::move(placed).error();
      return 0;
    }
    digest.update(buf.first(*placed));
    return *placed;
  };
  JsonReader json(pull, reader.size_hint().value_or(0));
  auto manifest = read_manifest(json);
  // The signature covers every byte, also those after a fault the parse stopped at.
  std::vector<std::uint8_t> rest(manifest ? 0 : kReadSlice);
  while (!manifest && !failure && pull(rest) > 0) {
  }
  if (failure) return std::unexpected(failure->text());
  opened->reset();

  auto signature_bytes = fetch_bytes(*source, "/manifest.json.minisig");
  if (!signature_bytes) return std::unexpected(std::move(signature_bytes).error());
  if (auto bad_utf8 = utf8_error_text(*signature_bytes)) return std::unexpected(std::move(*bad_utf8));
  const std::string_view signature_text(reinterpret_cast<const char*>(signature_bytes->data()),
                                        signature_bytes->size());
  if (auto verified = verify_manifest_digest(digest.finish(), signature_text, public_key_line(trusted_key)); !verified)
    return std::unexpected(patch_error_text(verified.error()));
  if (!manifest) return std::unexpected(patch_error_text(manifest.error()));
  return std::move(*manifest);
}

}  // namespace orvane
