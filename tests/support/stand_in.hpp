#pragma once
// The Windows suites' stand-in program (tests/stand_in_game) under the names of the programs it
// stands in for, and the records it leaves of how it was started.

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace orvane::test {

// One start of the stand-in: the facts of its record ("cwd", "console", "window", "detached",
// "group") and its arguments.
struct StandInRun {
  std::map<std::string, std::string> facts;
  std::vector<std::string> args;
};

// Puts the stand-in at `path` (a program named as the one it stands in for).
inline void install_stand_in(const std::filesystem::path& path) { write_file(path, stand_in_game()); }

// The runs recorded in `folder` by a stand-in named `name` ("powershell" for powershell.exe),
// once there are `count` of them, each readable, or thirty seconds have passed; in no particular
// order.
inline std::vector<StandInRun> stand_in_runs(const std::filesystem::path& folder, const std::string& name,
                                             std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<StandInRun> runs;
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= deadline;
    bool all_read = true;
    runs.clear();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string file = native_text(entry.path().filename());
      if (!file.starts_with(name + ".") || file.ends_with(".part")) continue;
      std::string text;
      try {
        text = read_file(entry.path());
      } catch (const std::runtime_error&) {
        // A record just moved into place can still be held by the move (Wine's keeps it open,
        // without sharing, until the move returns): read it on the next pass.
        if (last) throw;
        all_read = false;
        continue;
      }
      StandInRun run;
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.starts_with("[") && line.ends_with("]")) {
          run.args.push_back(line.substr(1, line.size() - 2));
        } else if (const std::size_t space = line.find(' '); space != std::string::npos) {
          run.facts[line.substr(0, space)] = line.substr(space + 1);
        }
      }
      runs.push_back(std::move(run));
    }
    if ((all_read && runs.size() >= count) || last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return runs;
}

}  // namespace orvane::test
