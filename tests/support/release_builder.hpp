#pragma once
// Signed releases written into an origin folder, as a publisher would: payload files, an optional
// zstd-compressed tar bootstrap (whole or in chunks, made by the real `tar` and `zstd`), the
// manifest text and its signature by the real `minisign`.
//
//   orvane::test::MinisignKeyPair key;
//   orvane::test::ReleaseDraft draft;
//   draft.files = {{"Data/a.mpq", "aaa"}};
//   orvane::test::write_signed_release(origin.path(), draft, key);
//   orvane::AppState app(config, key.public_key_file_text());

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "minisign_support.hpp"
#include "release_fixture.hpp"

namespace orvane::test {

struct DraftChangelog {
  std::uint64_t version = 0;
  std::string date;
  std::vector<std::string> notes;
};

struct DraftBootstrap {
  std::vector<ReleaseFile> files;  // the archive's entries
  std::string sentinel;
  std::size_t chunk_size = 0;  // 0: one archive; else chunks of this many bytes
};

struct ReleaseDraft {
  std::uint32_t schema = 1;
  std::uint64_t version = 1;
  std::string display_version = "1.0";
  std::string min_launcher_version = "0.2.0";
  std::vector<ReleaseFile> files;
  std::vector<std::string> removed;
  std::string realmlist = "set realmlist logon.example.test";
  std::string realm_path = "realmlist.wtf";
  std::optional<DraftBootstrap> bootstrap;
  std::vector<DraftChangelog> changelog;
};

// Payloads go to "files/<sha256>", the archive to "bootstrap/client.tar.zst" (chunks to
// "bootstrap/part<N>"), then "manifest.json" and "manifest.json.minisig" at the root.
// Returns the manifest text. Throws std::runtime_error when a tool fails.
std::string write_signed_release(const std::filesystem::path& origin, const ReleaseDraft& draft,
                                 const MinisignKeyPair& key);

// The manifest text alone; payloads and the archive are written as above, nothing is signed.
std::string write_unsigned_release(const std::filesystem::path& origin, const ReleaseDraft& draft);

}  // namespace orvane::test
