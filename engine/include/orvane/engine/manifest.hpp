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
  std::string path;           // install-relative, "/" or "\" between steps
  std::uint64_t size = 0;     // bytes of the released file
  std::string sha256;         // its digest, 64 lowercase hex digits; also its staged file's name
  std::string url;            // where it is fetched, relative to the origin
  std::vector<Delta> deltas;  // kept for the file format; no delta is ever applied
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
  std::uint32_t schema = 1;                       // only 1 is understood (UnsupportedSchema)
  std::uint64_t version = 0;                      // the release; an older one than installed is refused
  std::string display_version;                    // the release as the page shows it
  std::string released_at;                        // kept for the file format; not acted on
  std::string min_launcher_version;               // the launcher version gate (LauncherTooOld)
  std::string base_url;                           // kept for the file format; files come from the origin
  Realm realm;                                    // the realm list written after the installs
  std::optional<Bootstrap> bootstrap;             // the first install's archive, when the sentinel is missing
  std::optional<RuntimeComponent> runtime_macos;  // kept for the file format; not acted on
  std::vector<FileEntry> files;                   // every file of the release, in install order
  std::vector<std::string> removed;               // install-relative paths moved aside when there
  std::vector<ChangelogEntry> changelog;          // the notes the page shows, in the order given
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
