// Linux only (left out of the Windows build): it forks, overrides libc calls and kills the
// child with SIGKILL, none of which Windows has.
//
// A sync pass killed with SIGKILL at each of its file-system steps, one kill point per run.
//
// The pass runs in a forked child. This program's own definitions of rename, renameat, fsync,
// remove, unlink, unlinkat and copy_file_range come before the C library's, so every one of
// those calls the pass makes, and every progress report and the game probe, is a numbered step; the child kills
// itself just before step k. After each kill the client must be whole (every file present as
// itself or as its .bak, the state loadable and never ahead of the files), and a fresh pass
// must end with the exact release.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "orvane/engine/state.hpp"
#include "orvane/engine/sync.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

namespace {

// Set only in the forked child: the step to die at, and where to say which step it was. Steps
// may be taken on several threads at once.
int g_kill_at_step = 0;
std::atomic<int> g_steps_taken{0};
int g_report_fd = -1;

void step(const char* what, const char* detail = "") {
  if (g_kill_at_step == 0 || g_steps_taken.fetch_add(1) + 1 != g_kill_at_step) return;
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "%s %s", what, detail);
  if (n > 0) (void)!::write(g_report_fd, line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
  ::kill(::getpid(), SIGKILL);
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  step("rename", from);
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  step("rename", from);
  static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  return next(from_dir, from, to_dir, to);
}

extern "C" int remove(const char* path) noexcept {
  step("remove", path);
  static const auto next = real<int (*)(const char*)>("remove");
  return next(path);
}

extern "C" int unlink(const char* path) noexcept {
  step("unlink", path);
  static const auto next = real<int (*)(const char*)>("unlink");
  return next(path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
  step("remove", path);
  static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
  return next(dir, path, flags);
}

extern "C" int fsync(int fd) {
  step("fsync");
  static const auto next = real<int (*)(int)>("fsync");
  return next(fd);
}

extern "C" ssize_t copy_file_range(int in, loff_t* in_off, int out, loff_t* out_off, size_t len, unsigned flags) {
  step("copy");
  static const auto next = real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("copy_file_range");
  return next(in, in_off, out, out_off, len, flags);
}

namespace orvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ReleaseSpec;

constexpr std::size_t kMiB = 1024 * 1024;

class SteppingProbe final : public GameProbe {
 public:
  bool is_running() override {
    step("probe");
    return false;
  }
};

// A release of many files, so that their copies are made ahead, several at once.
ReleaseSpec many_release(std::uint64_t version) {
  ReleaseSpec spec;
  spec.version = version;
  for (std::uint32_t i = 0; i < 24; ++i) {
    const std::size_t size = (i % 5 == 0 ? 300 : 20) * 1024 + i;
    spec.files.push_back({"Data/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".MPQ",
                          test::random_content(size, static_cast<std::uint32_t>(version * 100 + i))});
  }
  if (version == 1) {
    spec.files.push_back({"Interface/old.lua", "-- old\n"});
    spec.realm = Realm{"set realmlist one.test", "realmlist.wtf"};
  } else {
    spec.removed = {"Interface/old.lua"};
    spec.realm = Realm{"set realmlist two.test", "realmlist.wtf"};
  }
  return spec;
}

ReleaseSpec release(std::uint64_t version) {
  ReleaseSpec spec;
  spec.version = version;
  if (version == 1) {
    spec.files = {
        {"Wow.exe", test::random_content(64 * 1024, 1)},
        {"Data/common.MPQ", test::random_content(100 * 1024, 2)},
        {"Data/enUS/locale.MPQ", test::random_content(80 * 1024, 3)},
        {"Interface/old.lua", "-- old\n"},
    };
    spec.realm = Realm{"set realmlist one.test", "realmlist.wtf"};
  } else {
    spec.files = {
        {"Wow.exe", test::random_content(70 * 1024, 11)},
        {"Data/common.MPQ", test::random_content(100 * 1024, 2)},
        {"Data/enUS/locale.MPQ", test::random_content(kMiB + kMiB / 2, 13)},  // two blocks
        {"Data/patch-2.MPQ", test::random_content(90 * 1024, 14)},
    };
    spec.removed = {"Interface/old.lua"};
    spec.realm = Realm{"set realmlist two.test", "realmlist.wtf"};
  }
  return spec;
}

struct ChildOutcome {
  bool killed = false;
  std::string kill_point;
};

class CrashedSync : public ::testing::Test {
 protected:
  SyncOptions options() const { return SyncOptions{install, install / ".staging", state_path, "0.2.9", false}; }

  Result<SyncReport> pass(const Manifest& manifest, const SyncProgressFn& progress = {}) {
    LocalDirSource source(origin);
    SteppingProbe probe;
    auto state = load_state(state_path);
    if (!state) return std::unexpected(state.error());
    return patch_sync(source, manifest, probe, *state, options(), progress);
  }

  ChildOutcome pass_killed_at(const Manifest& manifest, int kill_at) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      g_report_fd = report[1];
      g_kill_at_step = kill_at;
      auto result = pass(manifest, [](const sync_op::Download& op, std::uint64_t, std::uint64_t) {
        step("progress", op.path.c_str());
      });
      ::_exit(result ? 0 : 3);
    }
    ::close(report[1]);
    ChildOutcome outcome;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0) outcome.kill_point.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!outcome.killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the pass failed";
    }
    return outcome;
  }

  // What must hold wherever the pass died.
  void expect_client_whole(const ReleaseSpec& one, const ReleaseSpec& two) {
    auto state = load_state(state_path);
    ASSERT_TRUE(state.has_value()) << patch_error_text(state.error());
    ASSERT_TRUE(state->current_version == 1 || state->current_version == 2) << state->current_version;
    const bool committed = state->current_version == 2;
    const auto now = test::client_tree(install, true);
    const auto content_at = [&](const std::string& rel) -> const std::string* {
      auto it = now.find(rel);
      return it == now.end() ? nullptr : &it->second;
    };

    for (const auto& old_file : one.files) {
      const std::string* target = content_at(old_file.path);
      const std::string* bak = content_at(old_file.path + ".bak");
      const bool removed = old_file.path == "Interface/old.lua";
      if (removed && committed) {
        EXPECT_EQ(target, nullptr) << old_file.path;
        continue;
      }
      // Never lost: the file itself, or its old bytes under .bak.
      if (target == nullptr) {
        ASSERT_NE(bak, nullptr) << old_file.path << " is gone";
        EXPECT_EQ(*bak, old_file.content) << old_file.path;
      }
    }
    for (const auto& new_file : two.files) {
      const std::string* target = content_at(new_file.path);
      const std::string old = [&] {
        for (const auto& f : one.files) {
          if (f.path == new_file.path) return f.content;
        }
        return std::string();
      }();
      // A file is never half-written: old bytes, new bytes, or (while under .bak) absent.
      if (target) {
        EXPECT_TRUE(*target == new_file.content || *target == old) << new_file.path;
      }
      // The state never claims a release whose files are not in place.
      if (committed) {
        ASSERT_NE(target, nullptr) << new_file.path;
        EXPECT_EQ(*target, new_file.content) << new_file.path;
      }
    }
    const std::string* realm = content_at("realmlist.wtf");
    ASSERT_NE(realm, nullptr);
    EXPECT_TRUE(*realm == "set realmlist one.test\n" || *realm == "set realmlist two.test\n") << *realm;
    if (committed) {
      EXPECT_EQ(*realm, "set realmlist two.test\n");
    }
  }

  // Kills the pass from release `one` to `two` before step first, first + every, first + 2 * every,
  // ... until one gets through: after each kill the client is whole and the next pass converges. Notes the
  // kinds of step the kills reached; `kill_at` ends at the first step no pass reached.
  void kill_every_few(const ReleaseSpec& one, const ReleaseSpec& two, int every, std::set<std::string>& kinds_hit,
                      int& kill_at, int first = 1) {
    const Manifest manifest_one = test::publish_release(origin, one);
    const Manifest manifest_two = test::publish_release(origin, two);
    for (kill_at = first;; kill_at += every) {
      fs::remove_all(install);
      fs::remove_all(state_path.parent_path());
      ASSERT_TRUE(pass(manifest_one).has_value());

      const ChildOutcome outcome = pass_killed_at(manifest_two, kill_at);
      if (!outcome.killed) return;  // the pass got through all its steps
      SCOPED_TRACE("killed before step " + std::to_string(kill_at) + ": " + outcome.kill_point);
      kinds_hit.insert(outcome.kill_point.substr(0, outcome.kill_point.find(' ')));

      expect_client_whole(one, two);
      auto recovered = pass(manifest_two);
      ASSERT_TRUE(recovered.has_value()) << patch_error_text(recovered.error());
      EXPECT_EQ(test::client_tree(install), test::release_tree(two));
      for (const auto& [rel, content] : test::client_tree(install, true)) {
        EXPECT_FALSE(rel.ends_with(".new")) << rel;
      }
      auto state = load_state(state_path);
      ASSERT_TRUE(state.has_value());
      EXPECT_EQ(state->current_version, 2u);
      if (HasFatalFailure()) return;
    }
  }

  test::TempDir root;
  fs::path origin = root / "origin";
  fs::path install = root / "install";
  fs::path state_path = root / "data" / "state.json";
};

TEST_F(CrashedSync, EveryKillPointLeavesAWholeClientAndTheNextPassConverges) {
  std::set<std::string> kinds_hit;
  int kill_at = 0;
  kill_every_few(release(1), release(2), 1, kinds_hit, kill_at);
  if (HasFatalFailure()) return;
  // The kill points reached every kind of step: mid-download, after each download, the probe,
  // the copies, flushes and renames of the installs, the state save and the clean-up.
  EXPECT_EQ(kinds_hit, (std::set<std::string>{"progress", "rename", "probe", "copy", "fsync", "remove"}));
  EXPECT_GT(kill_at, 30);
}

// With many files the copies are made and flushed ahead, several at once, before the moves and
// renames in order: wherever the pass dies, the client is whole and the next pass converges.
TEST_F(CrashedSync, ManyFilesEveryFewKillPointsLeaveAWholeClientAndTheNextPassConverges) {
  constexpr int kEvery = 7;
  // The steps that every few reach: the downloads, and the copies, flushes, moves and renames.
  const std::set<std::string> kinds{"progress", "rename", "copy", "fsync", "remove"};
  std::set<std::string> kinds_hit;
  int kill_at = 0;
  kill_every_few(many_release(1), many_release(2), kEvery, kinds_hit, kill_at);
  if (HasFatalFailure()) return;
  EXPECT_GT(kill_at, 150);
  // The copies and flushes made ahead interleave differently in every run, so one sweep can miss
  // a kind that is only a third of its stretch: the next sweeps start one step further on.
  for (int first = 2; first <= kEvery && !std::includes(kinds_hit.begin(), kinds_hit.end(), kinds.begin(), kinds.end());
       ++first) {
    kill_every_few(many_release(1), many_release(2), kEvery, kinds_hit, kill_at, first);
    if (HasFatalFailure()) return;
  }
  std::string hit;
  for (const auto& kind : kinds_hit) hit += kind + " ";
  EXPECT_TRUE(std::includes(kinds_hit.begin(), kinds_hit.end(), kinds.begin(), kinds.end())) << "killed at: " << hit;
}

TEST_F(CrashedSync, KilledAgainDuringRecoveryStillConverges) {
  const ReleaseSpec one = release(1);
  const ReleaseSpec two = release(2);
  const Manifest manifest_one = test::publish_release(origin, one);
  const Manifest manifest_two = test::publish_release(origin, two);
  ASSERT_TRUE(pass(manifest_one).has_value());

  // Each pass dies a few steps further in; what the earlier ones left must never hurt.
  for (int kill_at = 2; kill_at < 200; kill_at += 7) {
    SCOPED_TRACE(kill_at);
    if (!pass_killed_at(manifest_two, kill_at).killed) break;
    expect_client_whole(one, two);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(pass(manifest_two).has_value());
  EXPECT_EQ(test::client_tree(install), test::release_tree(two));
  EXPECT_EQ(load_state(state_path)->current_version, 2u);
}

}  // namespace
}  // namespace orvane
