// Unpacks a .tar.zst client archive into a folder and prints throughput and peak memory.
// Usage: unpack_bench ARCHIVE OUT_DIR

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "orvane/engine/bootstrap.hpp"

namespace {

// Adapts a C stdio stream to the engine's ByteReader so unpack_archive can pull the archive
// through buffered reads; it owns the stream and closes it when destroyed.
class FileReader final : public orvane::ByteReader {
 public:
  explicit FileReader(std::FILE* file) : file_(file) {}
  orvane::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), file_.get());
    // A zero from fread means end of file or a failure; only ferror tells them apart, so a clean
    // end returns 0 bytes and a failure returns the errno-based error.
    if (n == 0 && std::ferror(file_.get())) return std::unexpected(orvane::IoError::from_errno());
    return n;
  }

 private:
  // Deleter for the unique_ptr, so the FILE opened in main is closed once, when the reader handed
  // to unpack_archive is destroyed.
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path archive = argv[1];
  const std::filesystem::path out = argv[2];
  std::error_code ec;
  // The size is taken before opening because unpack_archive and the mbps figure both need it; if
  // file_size fails, fopen is skipped and the same "cannot open" message is printed.
  const std::uint64_t bytes = std::filesystem::file_size(archive, ec);
  std::FILE* file = ec ? nullptr : std::fopen(archive.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", archive.c_str());
    return 1;
  }
  std::filesystem::create_directories(out, ec);

  const auto start = std::chrono::steady_clock::now();
  // "." is always present, so the run measures extraction alone.
  auto result = orvane::unpack_archive(std::make_unique<FileReader>(file), bytes, out, ".",
                                       [](orvane::BootstrapPhase, std::uint64_t, std::uint64_t) {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "unpack failed: %s\n", orvane::patch_error_text(result.error()).c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // mbps divides the archive's bytes, not the unpacked bytes, by the wall time, in 10^6 bytes per
  // second: 500,000,000 bytes in 2 s prints mbps=250.0.
  std::printf("unpack bytes=%llu seconds=%.3f mbps=%.1f peak_rss_kib=%ld\n", static_cast<unsigned long long>(bytes),
              seconds, static_cast<double>(bytes) / 1e6 / seconds, usage.ru_maxrss);
  return 0;
}
