#pragma once
// Starting programs: detached (never waited for) or waited for with captured output.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/io_error.hpp"

namespace orvane {

struct SpawnOptions {
  std::optional<std::filesystem::path> working_dir;
  bool new_session = false;  // detach from the launcher (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP)
  bool no_window = false;    // CREATE_NO_WINDOW on Windows; nothing here
};

// Starts `program` (found on PATH when it has no folder part) with an argument vector, never
// through a shell. Returns its process id; nothing waits for it and it leaves no zombie. The
// child inherits no descriptor or handle of the launcher's beyond the standard streams.
// Failure: invalid input for an empty name here, else the system's error (not-found for a
// program that is not there).
[[nodiscard]] IoResult<long> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const SpawnOptions& options);

// Runs `program` with empty standard input, waits for it and returns its standard output;
// its standard error is dropped and its exit status not looked at. Failure: as spawn_detached,
// or the system's error of reading the output.
[[nodiscard]] IoResult<std::string> run_and_capture(const std::string& program, const std::vector<std::string>& args);

// Image names of the running processes (for the game probe on platforms without tasklist);
// here each process's name and the file name of its argv[0]. Empty when they cannot be listed.
[[nodiscard]] std::vector<std::string> running_process_names();

// The per-user application data folder: LOCALAPPDATA when it is set and not empty, read in the
// system's own form, here as on Windows; else, here only, XDG_DATA_HOME, else ~/.local/share.
// Empty when none is known.
[[nodiscard]] std::filesystem::path user_data_root();

}  // namespace orvane
