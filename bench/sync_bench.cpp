// The sync pass on large installs.
//
//   sync_bench prepare DIR FILES   make DIR/client with FILES small files and a state that records
//                                  them (kept, and reused when DIR already holds that many), and
//                                  DIR/origin/manifest.json listing them (release 2 over the
//                                  state's 1; scripts/bench signs it with minisign)
//   sync_bench run DIR             one no-change pass over DIR/client: every file is current and
//                                  recorded, so the pass must not read any of them. Prints
//     sync_nochange files=N seconds=S bytes_read=R peak_rss_kib=K find_seconds=F ratio=S/F
//                   plan_seconds=P save_seconds=V
//                                  bytes_read is what the pass read through read(2) (/proc/self/io
//                                  rchar); find_seconds is `find DIR/client -type f -printf '%s %T@\n'`
//   sync_bench job DIR PUBKEY      the update as the user meets it: run_sync with DIR/origin as
//                                  the origin (the signed manifest, checked against the key file
//                                  PUBKEY) and DIR/client as the install, from the recorded
//                                  state up to "sync-done". Prints
//     sync_job files=N seconds=S peak_rss_kib=K find_seconds=F ratio=S/F manifest_bytes=M
//              state_bytes=B fetch_seconds=T load_seconds=L
//                                  fetch_seconds (fetch, verify, parse) and load_seconds are each
//                                  timed once more after the job, alone: in memory the job has
//                                  freed, so with fewer first touches of pages than in the job
//   sync_bench firstpass DIR MIB   a first pass (no state) over MIB MiB of present, current files:
//                                  every file is hashed. Prints
//     sync_firstpass bytes=B seconds=S mbps=M sha256sum_seconds=T sha256sum_mbps=N ratio=M/N
//                                  where mbps is 10^6 bytes per second.
//
// The pass rows use a probe that never finds the game, so only the engine's own work is timed;
// the job row uses the platform's own probe, as the launcher does.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.hpp"
#include "install.hpp"
#include "orvane/backend/manifest_fetch.hpp"
#include "orvane/engine/hashing.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/engine/sync.hpp"
#include "orvane/platform/process.hpp"
#include "plan.hpp"
#include "stub_probe.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::fail;
using bench::kMiB;
using bench::peak_rss_kib;
using bench::seconds_since;
using bench::write_filler;

constexpr std::size_t kFilesPerFolder = 100;
constexpr std::uint64_t kBigFile = 64 * kMiB;
constexpr std::uint64_t kJobRelease = 2;  // the state prepare records is release 1

// Bytes this process has read through read(2) and friends.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// The manifest of the files listed in DIR/files.tsv (path, size, sha256 per line).
std::optional<orvane::Manifest> read_listing(const fs::path& dir) {
  std::ifstream in(dir / "files.tsv");
  if (!in) return std::nullopt;
  orvane::Manifest manifest;
  manifest.min_launcher_version = "0.2.9";
  manifest.realm = orvane::Realm{"set realmlist bench.test", "realmlist.wtf"};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    orvane::FileEntry entry;
    fields >> entry.path >> entry.size >> entry.sha256;
    entry.url = "/" + entry.sha256;
    manifest.files.push_back(std::move(entry));
  }
  return manifest;
}

bool write_listing(const fs::path& dir, const orvane::Manifest& manifest) {
  std::ofstream out(dir / "files.tsv", std::ios::trunc);
  for (const auto& e : manifest.files) out << e.path << '\t' << e.size << '\t' << e.sha256 << '\n';
  out.close();
  return static_cast<bool>(out);
}

// Writes the files, lists them with their digests, and writes the realm list.
std::optional<orvane::Manifest> make_client(const fs::path& dir, std::size_t count,
                                            const std::vector<std::uint64_t>& sizes) {
  orvane::Manifest manifest;
  manifest.min_launcher_version = "0.2.9";
  manifest.realm = orvane::Realm{"set realmlist bench.test", "realmlist.wtf"};
  const fs::path client = dir / "client";
  for (std::size_t i = 0; i < count; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "Data/d%04zu/f%06zu.bin", i / kFilesPerFolder, i);
    if (!write_filler(client / rel, sizes[i], i + 1)) return std::nullopt;
    auto sha = orvane::sha256_file(client / rel, {});
    if (!sha) return std::nullopt;
    manifest.files.push_back(orvane::FileEntry{rel, sizes[i], *sha, "/" + *sha, {}});
  }
  std::ofstream(client / "realmlist.wtf", std::ios::binary) << "set realmlist bench.test\n";
  return manifest;
}

int prepare(const fs::path& dir, std::size_t count) {
  if (auto existing = read_listing(dir); existing && existing->files.size() == count &&
                                         fs::exists(dir / "origin/manifest.json") &&
                                         fs::exists(dir / "job/state.json")) {
    return 0;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::vector<std::uint64_t> sizes(count);
  for (std::size_t i = 0; i < count; ++i) sizes[i] = 200 + (i * 7919) % 3900;  // 200 B to 4 KiB
  auto manifest = make_client(dir, count, sizes);
  if (!manifest) return fail("cannot write the client files");

  // The state a commit would have left.
  orvane::LocalState state;
  state.install_path = dir / "client";
  state.current_version = 1;
  orvane::InstallFolder client(dir / "client");
  for (const auto& entry : manifest->files) {
    auto recorded = orvane::capture_file_state(client, entry.path, entry.sha256);
    if (!recorded) return fail(orvane::patch_error_text(recorded.error()));
    state.files.emplace(entry.path, *recorded);
  }
  for (const fs::path& path : {dir / "data/state.json", dir / "job/state.json"}) {
    if (auto saved = orvane::save_state(state, path); !saved) return fail(orvane::patch_error_text(saved.error()));
  }
  manifest->version = kJobRelease;
  manifest->display_version = "Bench " + std::to_string(kJobRelease);
  for (auto& e : manifest->files) e.url = "/files/" + e.sha256;
  if (!bench::write_manifest_json(dir / "origin/manifest.json", *manifest)) return fail("cannot write the manifest");
  if (!write_listing(dir, *manifest)) return fail("cannot write files.tsv");
  return 0;
}

orvane::SyncOptions options_for(const fs::path& dir, const fs::path& state_path) {
  return orvane::SyncOptions{dir / "client", dir / "client/.staging", state_path, "0.2.9", false};
}

int run_nochange(const fs::path& dir) {
  auto manifest = read_listing(dir);
  if (!manifest) return fail("no files.tsv in " + dir.string() + "; run prepare first");
  const fs::path state_path = dir / "data/state.json";
  auto state = orvane::load_state(state_path);
  if (!state) return fail(orvane::patch_error_text(state.error()));
  manifest->version = state->current_version + 1;  // a new release with nothing to fetch

  orvane::LocalDirSource source(dir / "origin");
  orvane::test::StubProbe probe;
  const std::uint64_t read_before = bytes_read_so_far();
  const auto start = Clock::now();
  auto report = orvane::patch_sync(source, *manifest, probe, *state, options_for(dir, state_path), {});
  const double seconds = seconds_since(start);
  const std::uint64_t read_during = bytes_read_so_far() - read_before;
  if (!report) return fail(orvane::patch_error_text(report.error()));
  if (report->skipped != manifest->files.size()) return fail("the pass did not find every file current");

  const auto walk_start = Clock::now();
  auto walk = orvane::run_and_capture("find", {(dir / "client").string(), "-type", "f", "-printf", "%s %T@\n"});
  const double walk_seconds = seconds_since(walk_start);
  if (!walk) return fail("find: " + walk.error().text());

  // Where the time goes: planning alone, and the state save alone, each once more.
  const auto plan_start = Clock::now();
  orvane::InstallFolder client(dir / "client");
  auto plan = orvane::plan_verdicts(*manifest, *state, client, false);
  const double plan_seconds = seconds_since(plan_start);
  const auto save_start = Clock::now();
  auto saved = orvane::save_state(*state, state_path);
  const double save_seconds = seconds_since(save_start);
  if (!plan || !saved) return fail("planning or saving failed");

  std::printf(
      "sync_nochange files=%zu seconds=%.6f bytes_read=%llu peak_rss_kib=%ld find_seconds=%.6f ratio=%.2f "
      "plan_seconds=%.6f save_seconds=%.6f\n",
      manifest->files.size(), seconds, static_cast<unsigned long long>(read_during), peak_rss_kib(), walk_seconds,
      seconds / walk_seconds, plan_seconds, save_seconds);
  return 0;
}

int run_job(const fs::path& dir, const fs::path& public_key_file) {
  // Only the count, without a listing in memory: the job's memory is what is measured.
  std::size_t files = 0;
  {
    std::ifstream listing(dir / "files.tsv");
    for (std::string line; std::getline(listing, line);) ++files;
  }
  if (files == 0) return fail("no files.tsv in " + dir.string() + "; run prepare first");
  const auto key = bench::read_text(public_key_file);
  if (!key) return fail("cannot read " + public_key_file.string());
  // The data folder of this run, holding the state as prepare recorded it (release 1).
  const fs::path appdata = dir / "appdata";
  const fs::path state_path = appdata / "Orvane/state.json";
  std::error_code ec;
  fs::create_directories(state_path.parent_path(), ec);
  fs::copy_file(dir / "job/state.json", state_path, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("cannot copy the recorded state: " + ec.message());
  const orvane::LauncherConfig config{(dir / "client").string(), (dir / "origin").string()};
  const bench::JobOutcome outcome = bench::run_job(config, *key, appdata);
  const double seconds = outcome.seconds;
  const long rss = peak_rss_kib();
  if (outcome.event != "sync-done") return fail("the job ended with " + outcome.event + ": " + outcome.payload);
  if (bench::payload_count(outcome.payload, "skipped") != files ||
      bench::payload_count(outcome.payload, "applied") != 0u) {
    return fail("the job did not find every file current: " + outcome.payload);
  }

  const auto walk_start = Clock::now();
  auto walk = orvane::run_and_capture("find", {(dir / "client").string(), "-type", "f", "-printf", "%s %T@\n"});
  const double walk_seconds = seconds_since(walk_start);
  if (!walk) return fail("find: " + walk.error().text());

  // Where the time goes outside the pass: the fetch with its check and parse, and the load.
  const auto fetch_start = Clock::now();
  if (auto manifest = orvane::fetch_manifest(config.origin, *key); !manifest) return fail(manifest.error());
  const double fetch_seconds = seconds_since(fetch_start);
  const auto load_start = Clock::now();
  auto state = orvane::load_state(state_path);
  const double load_seconds = seconds_since(load_start);
  if (!state) return fail(orvane::patch_error_text(state.error()));

  std::printf(
      "sync_job files=%zu seconds=%.6f peak_rss_kib=%ld find_seconds=%.6f ratio=%.2f manifest_bytes=%ju "
      "state_bytes=%ju fetch_seconds=%.6f load_seconds=%.6f\n",
      files, seconds, rss, walk_seconds, seconds / walk_seconds,
      static_cast<std::uintmax_t>(fs::file_size(dir / "origin/manifest.json", ec)),
      static_cast<std::uintmax_t>(fs::file_size(state_path, ec)), fetch_seconds, load_seconds);
  return 0;
}

int run_firstpass(const fs::path& dir, std::uint64_t mib) {
  const std::uint64_t total = mib * kMiB;
  const fs::path first = dir / "firstpass";
  auto manifest = read_listing(first);
  std::uint64_t listed = 0;
  if (manifest) {
    for (const auto& e : manifest->files) listed += e.size;
  }
  if (!manifest || listed != total) {
    std::error_code ec;
    fs::remove_all(first, ec);
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t left = total; left > 0; left -= sizes.back()) sizes.push_back(std::min(left, kBigFile));
    manifest = make_client(first, sizes.size(), sizes);
    if (!manifest || !write_listing(first, *manifest)) return fail("cannot write the client files");
  }
  manifest->version = 1;
  const fs::path state_path = first / "data/state.json";
  std::error_code ec;
  fs::remove(state_path, ec);  // no state: every present file must be hashed

  orvane::LocalState state;
  orvane::LocalDirSource source(first / "origin");
  orvane::test::StubProbe probe;
  const auto start = Clock::now();
  auto report = orvane::patch_sync(source, *manifest, probe, state, options_for(first, state_path), {});
  const double seconds = seconds_since(start);
  if (!report) return fail(orvane::patch_error_text(report.error()));
  if (report->skipped != manifest->files.size()) return fail("the pass did not find every file current");

  std::vector<std::string> args;
  for (const auto& e : manifest->files) args.push_back((first / "client" / e.path).string());
  const auto ref_start = Clock::now();
  auto reference = orvane::run_and_capture("sha256sum", args);
  const double ref_seconds = seconds_since(ref_start);
  if (!reference) return fail("sha256sum: " + reference.error().text());

  const double mbps = static_cast<double>(total) / seconds / 1e6;
  const double ref_mbps = static_cast<double>(total) / ref_seconds / 1e6;
  std::printf(
      "sync_firstpass bytes=%llu seconds=%.6f mbps=%.0f sha256sum_seconds=%.6f sha256sum_mbps=%.0f "
      "ratio=%.2f peak_rss_kib=%ld\n",
      static_cast<unsigned long long>(total), seconds, mbps, ref_seconds, ref_mbps, mbps / ref_mbps, peak_rss_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The install folder is recorded in the state as given: one spelling, whatever the caller's.
  if (args.size() >= 2) args[1] = fs::absolute(args[1]).lexically_normal().string();
  if (args.size() == 3 && args[0] == "prepare") return prepare(args[1], std::stoul(args[2]));
  if (args.size() == 2 && args[0] == "run") return run_nochange(args[1]);
  if (args.size() == 3 && args[0] == "job") return run_job(args[1], args[2]);
  if (args.size() == 3 && args[0] == "firstpass") return run_firstpass(args[1], std::stoull(args[2]));
  std::fprintf(stderr, "usage: sync_bench prepare DIR FILES | run DIR | job DIR PUBKEY | firstpass DIR MIB\n");
  return 2;
}
