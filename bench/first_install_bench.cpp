// The first install as the user meets it: the whole client from one archive, then the pass that
// checks every file it unpacked.
//
//   first_install_bench prepare TREE ARCHIVE DIR   DIR/origin: the release of the client in
//                                                  TREE (every file listed with its digest),
//                                                  with ARCHIVE (TREE packed by tar and zstd)
//                                                  as its bootstrap, sentinel Wow.exe; scripts/bench
//                                                  signs it
//   first_install_bench job DIR PUBKEY ORIGIN      run_sync into DIR/client, which must not exist
//                                                  yet, with no state, from ORIGIN (checked
//                                                  against the key file PUBKEY), up to
//                                                  "sync-done". Prints
//     first_install files=N seconds=S peak_rss_kib=K download_at=A verify_at=B unpack_at=C
//                   bootstrap_done_at=D
//                                                  the seconds from run_sync to the first report of
//                                                  each bootstrap phase and to its last report (-1: none)

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "orvane/engine/hashing.hpp"

namespace {

namespace fs = std::filesystem;

int prepare(const fs::path& tree, const fs::path& archive, const fs::path& dir) {
  orvane::Manifest manifest;
  manifest.version = 1;
  manifest.display_version = "Bench 1";
  manifest.min_launcher_version = "0.2.9";
  manifest.realm = orvane::Realm{"set realmlist bench.test", "realmlist.wtf"};
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) paths.push_back(fs::relative(entry.path(), tree).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& rel : paths) {
    auto sha = orvane::sha256_file(tree / rel, {});
    if (!sha) return bench::fail("cannot hash " + rel);
    manifest.files.push_back(orvane::FileEntry{rel, fs::file_size(tree / rel), *sha, "/files/" + *sha, {}});
  }
  auto archive_sha = orvane::sha256_file(archive, {});
  if (!archive_sha) return bench::fail("cannot hash the archive");
  manifest.bootstrap = orvane::Bootstrap{"/client.tar.zst", fs::file_size(archive), *archive_sha, "Wow.exe", {}};

  std::error_code ec;
  fs::remove_all(dir / "origin", ec);
  fs::create_directories(dir / "origin", ec);
  fs::create_hard_link(archive, dir / "origin/client.tar.zst", ec);
  if (ec) return bench::fail("cannot serve the archive: " + ec.message());
  if (!bench::write_manifest_json(dir / "origin/manifest.json", manifest))
    return bench::fail("cannot write the manifest");
  return 0;
}

int job(const fs::path& dir, const fs::path& key_file, const std::string& origin) {
  const auto key = bench::read_text(key_file);
  if (!key) return bench::fail("cannot read " + key_file.string());
  if (fs::exists(dir / "client")) return bench::fail("the install folder must not exist yet");
  const fs::path appdata = dir / "appdata";
  std::error_code ec;
  fs::remove_all(appdata, ec);

  const bench::JobOutcome outcome = bench::run_job({(dir / "client").string(), origin}, *key, appdata);
  if (outcome.event != "sync-done") return bench::fail("the job ended with " + outcome.event + ": " + outcome.payload);
  const auto skipped = bench::payload_count(outcome.payload, "skipped");
  const auto applied = bench::payload_count(outcome.payload, "applied");
  if (applied != 0u) return bench::fail("the pass fetched files the archive should have held: " + outcome.payload);
  std::printf(
      "first_install files=%llu seconds=%.6f peak_rss_kib=%ld download_at=%.3f verify_at=%.3f unpack_at=%.3f "
      "bootstrap_done_at=%.3f\n",
      static_cast<unsigned long long>(skipped.value_or(0)), outcome.seconds, bench::peak_rss_kib(), outcome.phase_at[0],
      outcome.phase_at[1], outcome.phase_at[2], outcome.bootstrap_done_at);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "prepare") return prepare(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "job") return job(args[1], args[2], args[3]);
  std::fprintf(stderr, "usage: first_install_bench prepare TREE ARCHIVE DIR | job DIR PUBKEY ORIGIN\n");
  return 2;
}
