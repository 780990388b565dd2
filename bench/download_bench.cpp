// Throughput and peak memory of one download_file call, including its final hash.
//
//   download_bench <url> <sha256> <size> [staging_dir]
//
// <url> is a whole http(s) address; its origin becomes the source and its path the file.
// Prints: download bytes=<fetched> seconds=<wall> mbps=<megabytes (10^6 bytes) per second>
// copy_seconds=<until the last block was written> hash_seconds=<the final hash>
// peak_rss_kib=<peak resident set of the process>. A staged file in a staging_dir given here is
// left for the caller to remove, so the timed process does no more than the download itself;
// without one, a temporary folder is used and removed afterwards.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "orvane/engine/download.hpp"
#include "orvane/engine/error.hpp"
#include "orvane/engine/source.hpp"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <url> <sha256> <size> [staging_dir]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const std::string sha256 = argv[2];
  const std::uint64_t size = std::strtoull(argv[3], nullptr, 10);
  const std::size_t scheme_end = url.find("://");
  const std::size_t path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) {
    std::fprintf(stderr, "the url needs a path: %s\n", url.c_str());
    return 2;
  }
  const std::filesystem::path staging =
      argc > 4 ? std::filesystem::path(argv[4])
               : std::filesystem::temp_directory_path() / ("orvane-bench-" + std::to_string(::getpid()));

  orvane::HttpSource source(url.substr(0, path_start));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Clock::time_point last_block = start;
  std::optional<Clock::time_point> hash_start;
  const auto on_block = [&](std::uint64_t, std::uint64_t) { last_block = Clock::now(); };
  const auto on_hash = [&](std::uint64_t, std::uint64_t) {
    if (!hash_start) hash_start = Clock::now();
  };
  auto result = orvane::download_file(source, url.substr(path_start), sha256, size, staging, on_block, on_hash);
  const auto end = Clock::now();
  const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double seconds = secs(end - start);
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", orvane::patch_error_text(result.error()).c_str());
    return 1;
  }
  // The first hash report comes after its first block: close enough for a split of the time.
  std::printf("download bytes=%llu seconds=%.3f mbps=%.1f copy_seconds=%.3f hash_seconds=%.3f peak_rss_kib=%ld\n",
              static_cast<unsigned long long>(result->fetched), seconds,
              seconds > 0 ? static_cast<double>(result->fetched) / 1e6 / seconds : 0.0, secs(last_block - start),
              secs(end - hash_start.value_or(end)), peak_rss_kib());
  std::error_code ec;
  if (argc <= 4) std::filesystem::remove_all(staging, ec);
  return 0;
}
