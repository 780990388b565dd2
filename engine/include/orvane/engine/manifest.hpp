#pragma once
// The published release: "manifest.json" (schema 1) and its records.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/engine/error.hpp"

namespace orvane {

struct Delta {
  std::string from_sha256;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const Delta&) const = default;
};

struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::string url;
  std::vector<Delta> deltas;
  bool operator==(const FileEntry&) const = default;
};

struct BootstrapChunk {
  std::string sha256;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const BootstrapChunk&) const = default;
};

struct Bootstrap {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string sentinel;
  std::vector<BootstrapChunk> chunks;
  bool operator==(const Bootstrap&) const = default;
};

struct RuntimeComponent {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string sentinel;
  bool operator==(const RuntimeComponent&) const = default;
};

struct Realm {
  std::string realmlist;
  std::string path;
  bool operator==(const Realm&) const = default;
};

struct ChangelogEntry {
  std::uint64_t version = 0;
  std::string date;
  std::vector<std::string> notes;
  bool operator==(const ChangelogEntry&) const = default;
};

struct Manifest {
  std::uint32_t schema = 1;
  std::uint64_t version = 0;
  std::string display_version;
  std::string released_at;
  std::string min_launcher_version;
  std::string base_url;
  Realm realm;
  std::optional<Bootstrap> bootstrap;
  std::optional<RuntimeComponent> runtime_macos;
  std::vector<FileEntry> files;
  std::vector<std::string> removed;
  std::vector<ChangelogEntry> changelog;
  bool operator==(const Manifest&) const = default;
};

class JsonReader;

// Strict read of one whole document (only white space may follow the record).
[[nodiscard]] std::expected<Manifest, JsonError> manifest_from_slice(std::span<const std::uint8_t> bytes);
// manifest_from_slice, then the schema check: Json or UnsupportedSchema on failure.
[[nodiscard]] Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes);
// parse_manifest of the document `reader` reads, whole or as it arrives.
[[nodiscard]] Result<Manifest> read_manifest(JsonReader& reader);

}  // namespace orvane
