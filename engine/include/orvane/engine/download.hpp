#pragma once
// Content-addressed, resumable download into the staging folder.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "orvane/engine/error.hpp"
#include "orvane/engine/hashing.hpp"
#include "orvane/engine/source.hpp"

namespace orvane {

struct DownloadResult {
  std::filesystem::path path;
  std::uint64_t resumed_from = 0;
  std::uint64_t fetched = 0;
};

[[nodiscard]] Result<DownloadResult> download_file(ContentSource& source, std::string_view url,
                                                   std::string_view sha256, std::uint64_t size,
                                                   const std::filesystem::path& staging_dir,
                                                   const ByteProgressFn& progress,
                                                   const ByteProgressFn& hash_progress);

}  // namespace orvane
