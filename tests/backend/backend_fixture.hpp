#pragma once
// One launcher world per test: a data folder (LOCALAPPDATA), an origin folder, an install folder,
// a minisign key made for the test, the AppState trusting it and a recording event sink.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/backend.hpp"
#include "orvane/engine/state.hpp"
#include "orvane/json/writer.hpp"
#include "recording_sink.hpp"
#include "release_builder.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

namespace orvane::test {

class BackendWorld : public ::testing::Test {
 protected:
  BackendWorld() { std::filesystem::create_directories(origin_dir()); }

  [[nodiscard]] std::filesystem::path origin_dir() const { return root_ / "origin"; }
  [[nodiscard]] std::filesystem::path install_dir() const { return root_ / "install"; }
  [[nodiscard]] std::filesystem::path state_path() const { return root_ / "local" / "Orvane" / "state.json"; }

  std::optional<orvane::CommandResult> call(std::string_view name, std::string_view args = "{}") {
    return invoke_handler(app_, sink_, name, args);
  }
  // The answer of a command that must succeed.
  std::string ok(std::string_view name, std::string_view args = "{}") {
    auto result = call(name, args);
    if (!result) {
      ADD_FAILURE() << name << " not handled";
      return {};
    }
    if (!result->has_value()) {
      ADD_FAILURE() << name << " failed: " << result->error();
      return {};
    }
    return **result;
  }
  // The error text of a command that must fail.
  std::string err(std::string_view name, std::string_view args = "{}") {
    auto result = call(name, args);
    if (!result || result->has_value()) {
      ADD_FAILURE() << name << " did not fail";
      return {};
    }
    return result->error();
  }

  void publish(const ReleaseDraft& draft) { (void)write_signed_release(origin_dir(), draft, key_); }

  void write_state(std::uint64_t version, std::filesystem::path install_path) {
    LocalState state;
    state.current_version = version;
    state.install_path = std::move(install_path);
    ASSERT_TRUE(save_state(state, state_path()).has_value());
  }

  // Runs one sync to its final event and answers that event.
  Event sync_to_end() {
    const std::size_t before = sink_.named("sync-done").size() + sink_.named("sync-error").size();
    EXPECT_EQ(ok("run_sync"), "null");
    EXPECT_TRUE(sink_.wait_for_finals(before + 1));
    auto events = sink_.events();
    return events.empty() ? Event{} : events.back();
  }

  TempDir root_;
  ScopedEnv local_app_data_{"LOCALAPPDATA", (root_ / "local").string()};
  MinisignKeyPair key_;
  AppState app_{LauncherConfig{install_dir().string(), origin_dir().string()}, key_.public_key_file_text()};
  RecordingSink sink_;
};

}  // namespace orvane::test
