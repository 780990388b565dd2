/*
 * Writes a release into an origin folder: each payload stored under its digest, an optional
 * bootstrap archive built by `tar` and `zstd` and optionally split into chunks, and a
 * pretty-printed manifest describing them all, which the signed variant then signs.
 * write_unsigned_release drives the whole build and calls write_bootstrap while the top-level
 * object is still open, so the bootstrap object lands under the "bootstrap" key already written.
 * Every stored blob's url is its origin-relative path with a leading slash.
 */
#include "release_builder.hpp"

#include <stdexcept>

#include "orvane/json/writer.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Any nonzero exit throws, naming the program (the first argument) and carrying its captured
// output.
void run_tool(const std::vector<std::string>& argv) {
  const auto result = run_command(argv);
  if (result.exit_code != 0) throw std::runtime_error(argv.front() + " failed: " + result.output);
}

struct StoredBlob {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

// Writes `content` at origin/rel and describes it; for rel "files/x" the url is "/files/x".
StoredBlob store_blob(const fs::path& origin, const std::string& rel, const std::string& content) {
  write_file(origin / rel, content);
  return StoredBlob{"/" + rel, sha256_hex(content), content.size()};
}

// The entries are written into a fresh temporary tree and passed to tar by their manifest paths,
// relative to the -C folder. The archive is read back into memory because the work folder is gone
// once this returns.
std::string build_archive(const DraftBootstrap& bootstrap) {
  TempDir work;
  const fs::path tree = work / "tree";
  fs::create_directories(tree);
  std::vector<std::string> tar = {"tar", "--format=ustar", "-C", tree.string(), "-cf", (work / "a.tar").string()};
  for (const ReleaseFile& file : bootstrap.files) {
    write_file(tree / native_path(file.path), file.content);
    tar.push_back(file.path);
  }
  run_tool(tar);
  // -f lets zstd overwrite an existing output and -q keeps it quiet.
  run_tool({"zstd", "-q", "-f", (work / "a.tar").string(), "-o", (work / "a.tar.zst").string()});
  return read_file(work / "a.tar.zst");
}

void write_bootstrap(JsonWriter& json, const fs::path& origin, const DraftBootstrap& bootstrap) {
  const std::string archive = build_archive(bootstrap);
  // The whole archive is stored and listed even when chunks are made as well.
  const StoredBlob whole = store_blob(origin, "bootstrap/client.tar.zst", archive);
  json.begin_object();
  json.key("url").string(whole.url).key("size").uint(whole.size).key("sha256").string(whole.sha256);
  json.key("sentinel").string(bootstrap.sentinel);
  json.key("chunks").begin_array();
  // A chunk size of 0 leaves "chunks" as an empty array.
  if (bootstrap.chunk_size != 0) {
    // For a 10-byte archive and chunk size 4 this stores part0 (4 bytes), part1 (4) and part2 (2),
    // since substr clips the last piece.
    for (std::size_t at = 0, n = 0; at < archive.size(); at += bootstrap.chunk_size, ++n) {
      const StoredBlob chunk =
          store_blob(origin, "bootstrap/part" + std::to_string(n), archive.substr(at, bootstrap.chunk_size));
      json.begin_object().key("sha256").string(chunk.sha256).key("size").uint(chunk.size);
      json.key("url").string(chunk.url).end_object();
    }
  }
  json.end_array().end_object();
}

}  // namespace

std::string write_unsigned_release(const fs::path& origin, const ReleaseDraft& draft) {
  JsonWriter json(JsonWriter::Style::Pretty);
  json.begin_object();
  json.key("schema").uint(draft.schema);
  json.key("version").uint(draft.version);
  json.key("displayVersion").string(draft.display_version);
  json.key("releasedAt").string("2024-01-01T00:00:00Z");
  json.key("minLauncherVersion").string(draft.min_launcher_version);
  json.key("baseUrl").string("https://cdn.example.test/");
  json.key("realm").begin_object().key("realmlist").string(draft.realmlist).key("path").string(draft.realm_path);
  json.end_object();
  json.key("bootstrap");
  // The key is already written, so exactly one value must follow: the bootstrap object or null.
  if (draft.bootstrap)
    write_bootstrap(json, origin, *draft.bootstrap);
  else
    json.null();
  json.key("files").begin_array();
  for (const ReleaseFile& file : draft.files) {
    const std::string sha = sha256_hex(file.content);
    // Files with identical content map to the same blob path, which is simply written again.
    const StoredBlob blob = store_blob(origin, "files/" + sha, file.content);
    json.begin_object().key("path").string(file.path).key("size").uint(blob.size);
    json.key("sha256").string(blob.sha256).key("url").string(blob.url).end_object();
  }
  json.end_array();
  json.key("removed").begin_array();
  for (const std::string& removed : draft.removed) json.string(removed);
  json.end_array();
  json.key("changelog").begin_array();
  for (const DraftChangelog& entry : draft.changelog) {
    json.begin_object().key("version").uint(entry.version).key("date").string(entry.date);
    json.key("notes").begin_array();
    for (const std::string& note : entry.notes) json.string(note);
    json.end_array().end_object();
  }
  json.end_array();
  // The top-level object must be closed before take() hands over the text.
  std::string text = json.end_object().take();
  write_file(origin / "manifest.json", text);
  return text;
}

std::string write_signed_release(const fs::path& origin, const ReleaseDraft& draft, const MinisignKeyPair& key) {
  std::string text = write_unsigned_release(origin, draft);
  (void)key.sign_file(origin / "manifest.json", origin / "manifest.json.minisig");
  return text;
}

}  // namespace orvane::test
