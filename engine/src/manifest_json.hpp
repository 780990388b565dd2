#pragma once
// The manifest's records read one at a time from JSON, for the manifest reader and its tests;
// everything else reads a whole document through manifest.hpp.

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "orvane/engine/manifest.hpp"
#include "orvane/json/reader.hpp"

namespace orvane {

// Each reads one record at the reader's position, in the object or the array form.
[[nodiscard]] std::expected<Manifest, JsonError> visit_manifest(JsonReader& reader);
[[nodiscard]] std::expected<Realm, JsonError> visit_realm(JsonReader& reader);
[[nodiscard]] std::expected<ChangelogEntry, JsonError> visit_changelog_entry(JsonReader& reader);
[[nodiscard]] std::expected<FileEntry, JsonError> visit_file_entry(JsonReader& reader);
[[nodiscard]] std::expected<Delta, JsonError> visit_delta(JsonReader& reader);
[[nodiscard]] std::expected<Bootstrap, JsonError> visit_bootstrap(JsonReader& reader);
[[nodiscard]] std::expected<BootstrapChunk, JsonError> visit_bootstrap_chunk(JsonReader& reader);
[[nodiscard]] std::expected<RuntimeComponent, JsonError> visit_runtime_component(JsonReader& reader);

// Each reads one JSON array of records (null and other values refused, "a sequence").
[[nodiscard]] std::expected<std::vector<FileEntry>, JsonError> read_file_entry_list(JsonReader& reader);
[[nodiscard]] std::expected<std::vector<Delta>, JsonError> read_delta_list(JsonReader& reader);
[[nodiscard]] std::expected<std::vector<BootstrapChunk>, JsonError> read_bootstrap_chunk_list(JsonReader& reader);

// Declaration index of the field named `key`, or the field count (12, 5, 5) for any other key.
[[nodiscard]] std::size_t manifest_field_index(std::string_view key);
[[nodiscard]] std::size_t file_entry_field_index(std::string_view key);
[[nodiscard]] std::size_t bootstrap_field_index(std::string_view key);

}  // namespace orvane
