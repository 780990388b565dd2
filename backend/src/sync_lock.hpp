#pragma once
// One sync at a time across processes: two jobs on one install folder or one "state.json"
// corrupt them, whichever launcher runs them.

#include <expected>
#include <filesystem>
#include <string>

#include "orvane/backend/sync_job.hpp"
#include "orvane/platform/lock_file.hpp"

namespace orvane {

// Creates `data_dir` if needed and locks "sync.lock" in it, beside "state.json", without
// waiting. Nothing in the install folder is touched. Error: JobError::already_running when another
// job (of any process) holds it, else the engine's text of the I/O error.
[[nodiscard]] std::expected<LockFile, JobError> acquire_sync_lock(const std::filesystem::path& data_dir);

}  // namespace orvane
