// Throughput and peak memory of one download_file call, including its final hash.
//
//   download_bench <url> <sha256> <size> [staging_dir]
//
// <url> is a whole http(s) address; its origin becomes the source and its path the file.
// Prints: download bytes=<fetched> seconds=<wall> mbps=<megabytes (10^6 bytes) per second>
// peak_rss_kib=<peak resident set of the process>. The staged file is removed afterwards.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  const auto nothing = [](std::uint64_t, std::uint64_t) {};
  const auto start = std::chrono::steady_clock::now();
  auto result = orvane::download_file(source, url.substr(path_start), sha256, size, staging, nothing, nothing);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", orvane::patch_error_text(result.error()).c_str());
    return 1;
  }
  std::printf("download bytes=%llu seconds=%.3f mbps=%.1f peak_rss_kib=%ld\n",
              static_cast<unsigned long long>(result->fetched), seconds,
              seconds > 0 ? static_cast<double>(result->fetched) / 1e6 / seconds : 0.0, peak_rss_kib());
  std::error_code ec;
  std::filesystem::remove(result->path, ec);
  if (argc <= 4) std::filesystem::remove_all(staging, ec);
  return 0;
}
