#pragma once
// The local patch state kept in "state.json".

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/error.hpp"

namespace orvane {

struct FileState {
  std::string sha256;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t mtime_nanos = 0;
  bool operator==(const FileState&) const = default;
};

struct PendingRename {
  std::string target;
  std::optional<std::string> bak;
  bool operator==(const PendingRename&) const = default;
};

struct PendingOps {
  std::vector<PendingRename> renames;
  bool operator==(const PendingOps&) const = default;
};

struct LocalState {
  std::filesystem::path install_path;
  std::uint64_t current_version = 0;
  std::map<std::string, FileState> files;  // std::less<std::string> is byte order
  std::optional<std::uint64_t> last_sync;
  std::optional<PendingOps> pending_ops;
  bool operator==(const LocalState&) const = default;
};

// Strict read of one whole document, each record in the object or the array form.
[[nodiscard]] std::expected<LocalState, JsonError> state_from_slice(std::span<const std::uint8_t> bytes);
// The exact pretty form written to disk (no final line feed). Failure: an install path that is
// not valid UTF-8.
[[nodiscard]] std::expected<std::string, JsonError> state_to_json(const LocalState& state);
// Missing file: the empty state, nothing created. Other read failure: Io. Bad document: Json.
[[nodiscard]] Result<LocalState> load_state(const std::filesystem::path& path);
// Durable replace through "<name>.json.tmp": write, fsync, rename, fsync the folder. The folders
// on the way are made first. Failure: Io, or Json (nothing written) from state_to_json.
[[nodiscard]] Result<void> save_state(const LocalState& state, const std::filesystem::path& path);

}  // namespace orvane
