#pragma once
// Small helpers shared by every test: temporary folders, files and running real tools.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/platform/native_path.hpp"
#include "platform/test_platform.hpp"

namespace orvane::test {

// A fresh folder under the build tree's tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // `rel` is UTF-8 text, as every name in the suites is.
  [[nodiscard]] std::filesystem::path operator/(std::string_view rel) const { return path_ / native_path(rel); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::uint8_t> bytes_of(std::string_view text);
// Deterministic pseudo-random content of `size` bytes.
[[nodiscard]] std::string random_content(std::size_t size, std::uint32_t seed);
[[nodiscard]] std::string sha256_hex(std::string_view data);

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};
// Runs an argument vector (no shell) and waits for it. Under Wine the program is one of the
// Linux tools that scripts/wine-tools runs, and arguments that are paths are mapped for it.
[[nodiscard]] CommandResult run_command(const std::vector<std::string>& argv);

// Runs `body` on a thread of its own and waits up to `seconds` for it. Should it still run then
// (blocked on the pipe `fifo`, as an open of a pipe without a peer blocks), the real shell opens
// the pipe from both ends, again and again, until `body` returns. True when `body` returned in
// time by itself, needing no help.
[[nodiscard]] bool finishes_unaided(const std::function<void()>& body, const std::filesystem::path& fifo,
                                    int seconds = 20);

// Every regular file below `root` as relative path -> content, for whole-tree comparisons.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> tree_contents(const std::filesystem::path& root);

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(get_environment(name)) {
    set_environment(name, value);
  }
  ~ScopedEnv() { set_environment(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Polls `condition` for up to ten seconds: other suites may change the process table meanwhile.
template <class Fn>
bool eventually(Fn&& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace orvane::test
