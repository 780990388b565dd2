/*
 * Feeds each input to read_heal_state as a temporary file's whole contents, then writes any state
 * it reads as JSON.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "orvane/backend/payloads.hpp"
#include "orvane/backend/watchers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once, so every input rewrites the same file; the process id keeps parallel fuzzing
  // processes apart.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("orvane-heal-fuzz-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto info = orvane::read_heal_state(path, "slots");
  if (info) (void)orvane::heal_info_json(*info);
  return 0;
}
