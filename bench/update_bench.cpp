// An update as the user meets it, beside rsync bringing the same tree to the same release.
//
//   update_bench prepare DIR FILES MIB   DIR/v1: a client of FILES files and about MIB MiB (six
//                                        large archives, the rest small files), with the state
//                                        a commit of it leaves (DIR/state-v1.json, recorded for
//                                        the install folder DIR/client); DIR/v2: the next
//                                        release, with a tenth of the files changed (two of the
//                                        archives among them), a hundredth removed and as many
//                                        added; unchanged files are hard links to v1's, so they
//                                        keep their times. DIR/origin: the release as an origin
//                                        serves it (manifest.json, files/<sha256>; scripts/bench
//                                        signs it). Kept, and reused when DIR holds that size.
//   update_bench job DIR PUBKEY ORIGIN   run_sync from DIR/client as v1 (the caller makes it, a
//                                        copy of DIR/v1 by hard links) with the state of v1, from
//                                        ORIGIN (checked against the key file PUBKEY), up to
//                                        "sync-done". Prints
//     update files=N seconds=S peak_rss_kib=K applied=A deleted=D

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "install.hpp"
#include "orvane/engine/hashing.hpp"
#include "orvane/engine/state.hpp"

namespace {

namespace fs = std::filesystem;
using bench::kMiB;

constexpr std::size_t kLargeFiles = 6;
constexpr std::size_t kChangedLarge = 2;
constexpr std::size_t kFilesPerFolder = 100;
constexpr std::uint64_t kRelease = 2;

struct ClientFile {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
};

std::string small_path(std::size_t i) {
  char rel[64];
  std::snprintf(rel, sizeof rel, "Data/d%04zu/f%06zu.bin", i / kFilesPerFolder, i);
  return rel;
}

// v1's files, and what v2 makes of them: changed (a new size and content), removed, or kept.
struct Releases {
  std::vector<ClientFile> v1;
  std::vector<ClientFile> v2;
  std::vector<std::string> removed;
};

Releases plan_releases(std::size_t files, std::uint64_t mib) {
  Releases r;
  const std::size_t small = files - kLargeFiles;
  std::uint64_t small_bytes = 0;
  std::vector<ClientFile> smalls;
  for (std::size_t i = 0; i < small; ++i) {
    const std::uint64_t size = 4096 + (i * 7919) % (40 * 1024);  // 4 to 44 KiB
    smalls.push_back({small_path(i), size, i + 1});
    small_bytes += size;
  }
  const std::uint64_t large = (mib * kMiB > small_bytes ? mib * kMiB - small_bytes : kLargeFiles * kMiB) / kLargeFiles;
  for (std::size_t k = 0; k < kLargeFiles; ++k) {
    const ClientFile archive{"Data/archive-" + std::to_string(k) + ".MPQ", large, 500'000 + k};
    r.v1.push_back(archive);
    if (k < kChangedLarge) {
      r.v2.push_back({archive.path, large + large / 24, 600'000 + k});
    } else {
      r.v2.push_back(archive);
    }
  }
  const std::size_t changed_small = files / 10 - kChangedLarge;
  const std::size_t step = small / std::max<std::size_t>(1, changed_small);
  std::size_t changed = 0;
  std::size_t removed = 0;
  for (std::size_t i = 0; i < small; ++i) {
    const ClientFile& old = smalls[i];
    r.v1.push_back(old);
    if (changed < changed_small && i % step == 3) {
      r.v2.push_back({old.path, old.size + 4096 + i % 4096, 1'000'000 + i});
      ++changed;
    } else if (removed < files / 100 && i % 100 == 57) {
      r.removed.push_back(old.path);
      ++removed;
    } else {
      r.v2.push_back(old);
    }
  }
  for (std::size_t a = 0; a < removed; ++a) {
    const std::size_t i = small + a;
    r.v2.push_back({small_path(i), 4096 + (i * 7919) % (40 * 1024), 2'000'000 + i});
  }
  const auto by_path = [](const ClientFile& a, const ClientFile& b) { return a.path < b.path; };
  std::sort(r.v1.begin(), r.v1.end(), by_path);
  std::sort(r.v2.begin(), r.v2.end(), by_path);
  return r;
}

bool link_or_write(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::create_hard_link(from, to, ec);
  return !ec;
}

int prepare(const fs::path& dir, std::size_t files, std::uint64_t mib) {
  const std::string stamp = std::to_string(files) + " " + std::to_string(mib) + "\n";
  if (bench::read_text(dir / "ready") == stamp) return 0;
  std::error_code ec;
  fs::remove_all(dir, ec);
  const Releases releases = plan_releases(files, mib);
  const fs::path v1 = dir / "v1";
  const fs::path v2 = dir / "v2";
  const orvane::Realm realm{"set realmlist bench.test", "realmlist.wtf"};

  // The client as installed, and the state its commit left.
  orvane::LocalState state;
  state.install_path = dir / "client";
  state.current_version = kRelease - 1;
  orvane::InstallFolder client(v1);
  for (const ClientFile& f : releases.v1) {
    if (!bench::write_filler(v1 / f.path, f.size, f.seed)) return bench::fail("cannot write " + f.path);
    auto sha = orvane::sha256_file(v1 / f.path, {});
    if (!sha) return bench::fail("cannot hash " + f.path);
    auto recorded = orvane::capture_file_state(client, f.path, *sha);
    if (!recorded) return bench::fail(orvane::patch_error_text(recorded.error()));
    state.files.emplace(f.path, *recorded);
  }
  std::ofstream(v1 / realm.path, std::ios::binary) << realm.realmlist << "\n";
  if (auto saved = orvane::save_state(state, dir / "state-v1.json"); !saved) {
    return bench::fail(orvane::patch_error_text(saved.error()));
  }

  // The next release: kept files linked, new ones written, and the origin serving them.
  orvane::Manifest manifest;
  manifest.version = kRelease;
  manifest.display_version = "Bench " + std::to_string(kRelease);
  manifest.min_launcher_version = "0.2.9";
  manifest.realm = realm;
  manifest.removed = releases.removed;
  std::size_t v1_at = 0;
  for (const ClientFile& f : releases.v2) {
    while (v1_at < releases.v1.size() && releases.v1[v1_at].path < f.path) ++v1_at;
    const bool kept =
        v1_at < releases.v1.size() && releases.v1[v1_at].path == f.path && releases.v1[v1_at].seed == f.seed;
    if (kept) {
      if (!link_or_write(v1 / f.path, v2 / f.path)) return bench::fail("cannot link " + f.path);
    } else if (!bench::write_filler(v2 / f.path, f.size, f.seed)) {
      return bench::fail("cannot write " + f.path);
    }
    auto sha = kept ? std::optional<std::string>(state.files.find(f.path)->second.sha256)
                    : std::optional<std::string>(orvane::sha256_file(v2 / f.path, {}).value_or(""));
    if (sha->empty()) return bench::fail("cannot hash " + f.path);
    if (!kept && !link_or_write(v2 / f.path, dir / "origin/files" / *sha)) return bench::fail("cannot serve " + f.path);
    manifest.files.push_back(orvane::FileEntry{f.path, f.size, *sha, "/files/" + *sha, {}});
  }
  if (!link_or_write(v1 / realm.path, v2 / realm.path)) return bench::fail("cannot link the realm list");
  if (!bench::write_manifest_json(dir / "origin/manifest.json", manifest))
    return bench::fail("cannot write the manifest");
  std::ofstream(dir / "ready") << stamp;
  return 0;
}

int job(const fs::path& dir, const fs::path& key_file, const std::string& origin) {
  const auto key = bench::read_text(key_file);
  if (!key) return bench::fail("cannot read " + key_file.string());
  const fs::path appdata = dir / "appdata";
  const fs::path state_path = appdata / "Orvane/state.json";
  std::error_code ec;
  fs::remove_all(appdata, ec);
  fs::create_directories(state_path.parent_path(), ec);
  fs::copy_file(dir / "state-v1.json", state_path, ec);
  if (ec) return bench::fail("cannot copy the recorded state: " + ec.message());

  const bench::JobOutcome outcome = bench::run_job({(dir / "client").string(), origin}, *key, appdata);
  if (outcome.event != "sync-done") return bench::fail("the job ended with " + outcome.event + ": " + outcome.payload);
  const auto applied = bench::payload_count(outcome.payload, "applied");
  const auto deleted = bench::payload_count(outcome.payload, "deleted");
  const auto skipped = bench::payload_count(outcome.payload, "skipped");
  std::printf("update files=%llu seconds=%.6f peak_rss_kib=%ld applied=%llu deleted=%llu\n",
              static_cast<unsigned long long>(applied.value_or(0) + skipped.value_or(0)), outcome.seconds,
              bench::peak_rss_kib(), static_cast<unsigned long long>(applied.value_or(0)),
              static_cast<unsigned long long>(deleted.value_or(0)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The install folder is recorded in the state as given: one spelling, whatever the caller's.
  if (args.size() >= 2) args[1] = fs::absolute(args[1]).lexically_normal().string();
  if (args.size() == 4 && args[0] == "prepare") return prepare(args[1], std::stoul(args[2]), std::stoull(args[3]));
  if (args.size() == 4 && args[0] == "job") return job(args[1], args[2], args[3]);
  std::fprintf(stderr, "usage: update_bench prepare DIR FILES MIB | job DIR PUBKEY ORIGIN\n");
  return 2;
}
