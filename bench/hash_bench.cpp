// Throughput of sha256_file on a large file in the page cache, with the process's peak memory.
//
//   hash_bench [PATH]
//
// With PATH, that file is hashed (and first created with 1 GiB of data when it does not exist, so
// that reference tools can read the same file afterwards). Without PATH a 1 GiB scratch file is
// made and removed again. Prints one line:
//   sha256_file bytes=N seconds=S mbps=M peak_rss_kib=K digest=HEX
// where mbps is 10^6 bytes per second.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/engine/hashing.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDefaultSize = 1ull << 30;
constexpr std::size_t kChunk = 1 << 20;

bool create_file(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint64_t> words(kChunk / sizeof(std::uint64_t));
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  bool ok = true;
  for (std::uint64_t written = 0; ok && written < size;) {
    for (auto& w : words) {  // xorshift64: incompressible, cheap filler
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      w = state;
    }
    const auto* data = reinterpret_cast<const char*>(words.data());
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - written));
    for (std::size_t off = 0; off < want;) {
      const ssize_t n = ::write(fd, data + off, want - off);
      if (n <= 0) {
        ok = false;
        break;
      }
      off += static_cast<std::size_t>(n);
    }
    written += want;
  }
  return ::close(fd) == 0 && ok;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [PATH]\n", argv[0]);
    return 2;
  }
  const bool scratch = argc < 2;
  const fs::path path =
      scratch ? fs::temp_directory_path() / ("orvane_hash_bench_" + std::to_string(::getpid())) : fs::path(argv[1]);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (!create_file(path, kDefaultSize)) {
      std::fprintf(stderr, "hash_bench: cannot create %s\n", path.c_str());
      return 1;
    }
  }

  const orvane::ByteProgressFn no_progress = [](std::uint64_t, std::uint64_t) {};
  // The first pass brings the file into the page cache; only the second is timed.
  auto digest = orvane::sha256_file(path, no_progress);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t bytes = 0;
  digest = orvane::sha256_file(path, [&](std::uint64_t done, std::uint64_t) { bytes = done; });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (scratch) fs::remove(path, ec);
  if (!digest) {
    std::fprintf(stderr, "hash_bench: %s\n", digest.error().text().c_str());
    return 1;
  }

  const double seconds = elapsed.count();
  std::printf("sha256_file bytes=%llu seconds=%.6f mbps=%.1f peak_rss_kib=%ld digest=%s\n",
              static_cast<unsigned long long>(bytes), seconds, static_cast<double>(bytes) / seconds / 1e6,
              peak_rss_kib(), digest->c_str());
  return 0;
}
