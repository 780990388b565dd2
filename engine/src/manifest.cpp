#include "orvane/engine/manifest.hpp"

#include "manifest_json.hpp"
#include "orvane/json/record.hpp"

namespace orvane {

// Records inside records and lists are read through these (found by the field table's lookup).
static JsonStatus read_json_into(JsonReader& reader, Realm& out);
static JsonStatus read_json_into(JsonReader& reader, ChangelogEntry& out);
static JsonStatus read_json_into(JsonReader& reader, FileEntry& out);
static JsonStatus read_json_into(JsonReader& reader, Delta& out);
static JsonStatus read_json_into(JsonReader& reader, Bootstrap& out);
static JsonStatus read_json_into(JsonReader& reader, BootstrapChunk& out);
static JsonStatus read_json_into(JsonReader& reader, RuntimeComponent& out);

namespace {

template <class T, JsonResult<T> (*Read)(JsonReader&)>
JsonStatus read_with(JsonReader& reader, T& out) {
  ORVANE_ASSIGN_OR_RETURN(out, Read(reader));
  return {};
}

constexpr JsonRecord<Delta, 4> kDelta{"struct Delta",
                                      {{
                                          json_field<&Delta::from_sha256>("fromSha256"),
                                          json_field<&Delta::url>("url"),
                                          json_field<&Delta::size>("size"),
                                          json_field<&Delta::sha256>("sha256"),
                                      }}};

constexpr JsonRecord<FileEntry, 5> kFileEntry{
    "struct FileEntry",
    {{
        json_field<&FileEntry::path>("path"),
        json_field<&FileEntry::size>("size"),
        json_field<&FileEntry::sha256>("sha256"),
        json_field<&FileEntry::url>("url"),
        {"deltas", JsonPresence::Defaulted,
         [](JsonReader& r, FileEntry& e) { return read_with<std::vector<Delta>, read_delta_list>(r, e.deltas); }},
    }}};

constexpr JsonRecord<BootstrapChunk, 3> kBootstrapChunk{"struct BootstrapChunk",
                                                        {{
                                                            json_field<&BootstrapChunk::sha256>("sha256"),
                                                            json_field<&BootstrapChunk::size>("size"),
                                                            json_field<&BootstrapChunk::url>("url"),
                                                        }}};

constexpr JsonRecord<Bootstrap, 5> kBootstrap{
    "struct Bootstrap",
    {{
        json_field<&Bootstrap::url>("url"),
        json_field<&Bootstrap::size>("size"),
        json_field<&Bootstrap::sha256>("sha256"),
        json_field<&Bootstrap::sentinel>("sentinel"),
        {"chunks", JsonPresence::Defaulted,
         [](JsonReader& r, Bootstrap& b) {
           return read_with<std::vector<BootstrapChunk>, read_bootstrap_chunk_list>(r, b.chunks);
         }},
    }}};

constexpr JsonRecord<RuntimeComponent, 4> kRuntimeComponent{"struct RuntimeComponent",
                                                            {{
                                                                json_field<&RuntimeComponent::url>("url"),
                                                                json_field<&RuntimeComponent::size>("size"),
                                                                json_field<&RuntimeComponent::sha256>("sha256"),
                                                                json_field<&RuntimeComponent::sentinel>("sentinel"),
                                                            }}};

constexpr JsonRecord<Realm, 2> kRealm{"struct Realm",
                                      {{
                                          json_field<&Realm::realmlist>("realmlist"),
                                          json_field<&Realm::path>("path"),
                                      }}};

constexpr JsonRecord<ChangelogEntry, 3> kChangelogEntry{"struct ChangelogEntry",
                                                        {{
                                                            json_field<&ChangelogEntry::version>("version"),
                                                            json_field<&ChangelogEntry::date>("date"),
                                                            json_field<&ChangelogEntry::notes>("notes"),
                                                        }}};

constexpr JsonRecord<Manifest, 12> kManifest{
    "struct Manifest",
    {{
        json_field<&Manifest::schema>("schema"),
        json_field<&Manifest::version>("version"),
        json_field<&Manifest::display_version>("displayVersion"),
        json_field<&Manifest::released_at>("releasedAt"),
        json_field<&Manifest::min_launcher_version>("minLauncherVersion"),
        json_field<&Manifest::base_url>("baseUrl"),
        json_field<&Manifest::realm>("realm"),
        json_field<&Manifest::bootstrap>("bootstrap", JsonPresence::Defaulted),
        json_field<&Manifest::runtime_macos>("runtimeMacos", JsonPresence::Defaulted),
        {"files", JsonPresence::Required,
         [](JsonReader& r, Manifest& m) {
           return read_with<std::vector<FileEntry>, read_file_entry_list>(r, m.files);
         }},
        json_field<&Manifest::removed>("removed", JsonPresence::Defaulted),
        json_field<&Manifest::changelog>("changelog", JsonPresence::Defaulted),
    }}};

}  // namespace

static JsonStatus read_json_into(JsonReader& reader, Realm& out) { return read_with<Realm, visit_realm>(reader, out); }
static JsonStatus read_json_into(JsonReader& reader, ChangelogEntry& out) {
  return read_with<ChangelogEntry, visit_changelog_entry>(reader, out);
}
static JsonStatus read_json_into(JsonReader& reader, FileEntry& out) {
  return read_with<FileEntry, visit_file_entry>(reader, out);
}
static JsonStatus read_json_into(JsonReader& reader, Delta& out) { return read_with<Delta, visit_delta>(reader, out); }
static JsonStatus read_json_into(JsonReader& reader, Bootstrap& out) {
  return read_with<Bootstrap, visit_bootstrap>(reader, out);
}
static JsonStatus read_json_into(JsonReader& reader, BootstrapChunk& out) {
  return read_with<BootstrapChunk, visit_bootstrap_chunk>(reader, out);
}
static JsonStatus read_json_into(JsonReader& reader, RuntimeComponent& out) {
  return read_with<RuntimeComponent, visit_runtime_component>(reader, out);
}

JsonResult<Manifest> visit_manifest(JsonReader& reader) { return read_json_record(reader, kManifest); }
JsonResult<Realm> visit_realm(JsonReader& reader) { return read_json_record(reader, kRealm); }
JsonResult<ChangelogEntry> visit_changelog_entry(JsonReader& reader) {
  return read_json_record(reader, kChangelogEntry);
}
JsonResult<FileEntry> visit_file_entry(JsonReader& reader) { return read_json_record(reader, kFileEntry); }
JsonResult<Delta> visit_delta(JsonReader& reader) { return read_json_record(reader, kDelta); }
JsonResult<Bootstrap> visit_bootstrap(JsonReader& reader) { return read_json_record(reader, kBootstrap); }
JsonResult<BootstrapChunk> visit_bootstrap_chunk(JsonReader& reader) {
  return read_json_record(reader, kBootstrapChunk);
}
JsonResult<RuntimeComponent> visit_runtime_component(JsonReader& reader) {
  return read_json_record(reader, kRuntimeComponent);
}

JsonResult<std::vector<FileEntry>> read_file_entry_list(JsonReader& reader) {
  std::vector<FileEntry> list;
  ORVANE_TRY(read_json_into(reader, list));
  return list;
}

JsonResult<std::vector<Delta>> read_delta_list(JsonReader& reader) {
  std::vector<Delta> list;
  ORVANE_TRY(read_json_into(reader, list));
  return list;
}

JsonResult<std::vector<BootstrapChunk>> read_bootstrap_chunk_list(JsonReader& reader) {
  std::vector<BootstrapChunk> list;
  ORVANE_TRY(read_json_into(reader, list));
  return list;
}

std::size_t manifest_field_index(std::string_view key) { return kManifest.field_index(key); }
std::size_t file_entry_field_index(std::string_view key) { return kFileEntry.field_index(key); }
std::size_t bootstrap_field_index(std::string_view key) { return kBootstrap.field_index(key); }

JsonResult<Manifest> manifest_from_slice(std::span<const std::uint8_t> bytes) {
  return read_json_document(bytes, kManifest);
}

Result<Manifest> read_manifest(JsonReader& reader) {
  ORVANE_ASSIGN_OR_RETURN(Manifest manifest, read_json_record(reader, kManifest));
  ORVANE_TRY(reader.finish());
  // Judged only now, so that a broken document reports its JSON fault first.
  if (manifest.schema != 1) return std::unexpected(patch_error::UnsupportedSchema{manifest.schema});
  return manifest;
}

Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes) {
  JsonReader reader(bytes);
  return read_manifest(reader);
}

}  // namespace orvane
