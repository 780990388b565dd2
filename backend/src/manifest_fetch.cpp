#include "orvane/backend/manifest_fetch.hpp"

#include <array>

#include "orvane/engine/signature.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {

std::unique_ptr<ContentSource> make_source(std::string_view origin) {
  if (origin.starts_with("http://") || origin.starts_with("https://"))
    return std::make_unique<HttpSource>(std::string(origin));
  return std::make_unique<LocalDirSource>(std::filesystem::path(origin));
}

std::string io_error_text(IoError error) { return error.text(); }

std::expected<std::vector<std::uint8_t>, std::string> fetch_bytes(ContentSource& source, std::string_view rel) {
  auto reader = source.open_range(rel, 0);
  if (!reader) return std::unexpected(io_error_text(std::move(reader).error()));
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    auto placed = (*reader)->read(buffer);
    if (!placed) return std::unexpected(io_error_text(std::move(placed).error()));
    if (*placed == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*placed));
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
  auto manifest_bytes = fetch_bytes(*source, "/manifest.json");
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes).error());
  auto signature_bytes = fetch_bytes(*source, "/manifest.json.minisig");
  if (!signature_bytes) return std::unexpected(std::move(signature_bytes).error());
  if (auto bad_utf8 = utf8_error_text(*signature_bytes)) return std::unexpected(std::move(*bad_utf8));
  const std::string_view signature_text(reinterpret_cast<const char*>(signature_bytes->data()),
                                        signature_bytes->size());
  if (auto verified = verify_manifest(*manifest_bytes, signature_text, public_key_line(trusted_key)); !verified)
    return std::unexpected(patch_error_text(verified.error()));
  auto manifest = parse_manifest(*manifest_bytes);
  if (!manifest) return std::unexpected(patch_error_text(manifest.error()));
  return std::move(*manifest);
}

}  // namespace orvane
