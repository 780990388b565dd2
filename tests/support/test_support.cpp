#include "test_support.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>

#include "build_paths.hpp"

namespace orvane::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  // Wine hands out the same few process ids again and again, and a suite killed by a time-out
  // leaves its folders behind: a random part keeps names apart.
  static const unsigned run = std::random_device{}() & 0xffffff;
  fs::path base = fs::path(binary_dir()) / "tmp";
  fs::create_directories(base);
  path_ =
      base / ("t" + std::to_string(current_process_id()) + "_" + std::to_string(run) + "_" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

namespace {

// Each entry once, whatever fails: the remove_all of mingw-w64's library retries for ever on an
// entry it cannot remove.
void remove_tree(const fs::path& path) noexcept {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) remove_tree(it->path());
  }
  fs::remove(path, ec);
}

}  // namespace

TempDir::~TempDir() { remove_tree(path_); }

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// One read of the size the file reports, then blocks for whatever follows: files under /proc
// report 0, and the trees compared hold megabytes, too much for a growing string stream.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  std::string out(ec ? 0 : static_cast<std::size_t>(size), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  char block[64 * 1024];
  while (in) {
    in.read(block, sizeof block);
    out.append(block, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string random_content(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

bool finishes_unaided(const std::function<void()>& body, const fs::path& fifo, int seconds) {
  std::future<void> done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return true;
  // A reader that drains, and a writer held open for a second, release an open waiting at either
  // end; the reader stays while `body` writes, so that no write meets a pipe without a reader.
  const std::string unblock =
      "[ -p \"$0\" ] || exit 0; timeout 5 cat \"$0\" >/dev/null & "
      "timeout 5 sh -c 'exec 3> \"$1\"; sleep 1' sh \"$0\"; wait";
  while (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    (void)run_command({"sh", "-c", unblock, fifo.string()});
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> tree_contents(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), root).generic_string(), read_file(e.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvane::test
