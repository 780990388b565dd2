#pragma once
// What the job benchmarks share: timing, memory, filler files, the manifest as a publisher
// writes it, and one `run_sync` up to its final event.

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/backend/app_state.hpp"
#include "orvane/backend/sync_job.hpp"
#include "orvane/engine/manifest.hpp"
#include "orvane/json/writer.hpp"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kMiB = 1 << 20;

inline int fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  return 1;
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// KiB on Linux.
inline long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Incompressible filler of `size` bytes, the same for the same seed (xorshift64), written in
// 1 MiB blocks: a file written in small pieces sits in the page cache in small pages and reads
// back slower, which would skew every ratio on it.
inline bool write_filler(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> words(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMiB) / 8 + 1));
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
  for (std::uint64_t written = 0; out && written < size;) {
    for (auto& w : words) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      w = state;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size - written, words.size() * 8);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(n));
    written += n;
  }
  out.close();
  return static_cast<bool>(out);
}

// The release as a publisher writes it, one file entry per line.
inline bool write_manifest_json(const fs::path& path, const orvane::Manifest& manifest) {
  using orvane::json_string;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "{\n  \"schema\": 1,\n  \"version\": " << manifest.version
      << ",\n  \"displayVersion\": " << json_string(manifest.display_version)
      << ",\n  \"releasedAt\": \"bench\",\n  \"minLauncherVersion\": " << json_string(manifest.min_launcher_version)
      << ",\n  \"baseUrl\": \"\",\n  \"realm\": {\"realmlist\": " << json_string(manifest.realm.realmlist)
      << ", \"path\": " << json_string(manifest.realm.path) << "},\n";
  if (const auto& b = manifest.bootstrap) {
    out << "  \"bootstrap\": {\"url\": " << json_string(b->url) << ", \"size\": " << b->size
        << ", \"sha256\": " << json_string(b->sha256) << ", \"sentinel\": " << json_string(b->sentinel) << "},\n";
  } else {
    out << "  \"bootstrap\": null,\n";
  }
  out << "  \"files\": [";
  const char* separator = "\n";
  for (const auto& e : manifest.files) {
    out << separator << "    {\"path\": " << json_string(e.path) << ", \"size\": " << e.size
        << ", \"sha256\": " << json_string(e.sha256) << ", \"url\": " << json_string(e.url) << "}";
    separator = ",\n";
  }
  out << "\n  ],\n  \"removed\": [";
  separator = "\n";
  for (const auto& r : manifest.removed) {
    out << separator << "    " << json_string(r);
    separator = ",\n";
  }
  out << "\n  ],\n  \"changelog\": [{\"version\": " << manifest.version
      << ", \"date\": \"bench\", \"notes\": [\"bench\"]}]\n}\n";
  out.close();
  return static_cast<bool>(out);
}

// Keeps the final event of the job and wakes the waiting thread; notes when each bootstrap phase
// was first reported and when the bootstrap's last report came.
class FinalEvent final : public orvane::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    if (event == "bootstrap-progress") {
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      for (std::size_t p = 0; p < kPhases.size(); ++p) {
        if (!phase_start_[p] && payload_json.find(kPhases[p]) != std::string::npos) phase_start_[p] = now;
      }
      bootstrap_end_ = now;
      return;
    }
    if (event != "sync-done" && event != "sync-error") return;
    std::lock_guard lock(mutex_);
    name_ = event;
    payload_ = std::move(payload_json);
    arrived_.notify_all();
  }
  // Waits for the final event; "" for the name when none came in time.
  std::pair<std::string, std::string> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::minutes(10), [this] { return !name_.empty(); });
    return {name_, payload_};
  }
  // When the download, verify and unpack phases were first reported, and the bootstrap's last report.
  static constexpr std::array<std::string_view, 3> kPhases{"\"download\"", "\"verify\"", "\"unpack\""};
  std::array<std::optional<Clock::time_point>, 3> phase_start_;
  std::optional<Clock::time_point> bootstrap_end_;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string name_;
  std::string payload_;
};

struct JobOutcome {
  std::string event;    // "sync-done", "sync-error", or "" when none came
  std::string payload;  // its JSON payload
  double seconds = 0;   // from run_sync to the final event
  // Seconds from run_sync to the first report of each bootstrap phase and to its last report;
  // negative when there was none.
  std::array<double, 3> phase_at{-1, -1, -1};
  double bootstrap_done_at = -1;
};

// One update as the user meets it: `run_sync` with these settings and the data folder below
// `appdata` (LOCALAPPDATA), up to its final event.
inline JobOutcome run_job(const orvane::LauncherConfig& config, const std::string& key, const fs::path& appdata) {
  ::setenv("LOCALAPPDATA", appdata.c_str(), 1);
  orvane::AppState app(config, key);
  FinalEvent events;
  const auto start = Clock::now();
  if (auto started = orvane::run_sync(app, events); !started) return JobOutcome{"", started.error(), 0};
  auto [name, payload] = events.wait();
  JobOutcome outcome{std::move(name), std::move(payload), seconds_since(start)};
  const auto since_start = [&](const std::optional<Clock::time_point>& at) {
    return at ? std::chrono::duration<double>(*at - start).count() : -1.0;
  };
  for (std::size_t p = 0; p < 3; ++p) outcome.phase_at[p] = since_start(events.phase_start_[p]);
  outcome.bootstrap_done_at = since_start(events.bootstrap_end_);
  return outcome;
}

// The count N in `"key":N` of a compact payload, or nullopt.
inline std::optional<std::uint64_t> payload_count(const std::string& payload, std::string_view key) {
  std::string field(1, '"');
  field.append(key).append("\":");
  const auto at = payload.find(field);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(payload.c_str() + at + field.size(), nullptr, 10);
}

}  // namespace bench
