#pragma once
// Content-addressed, resumable download into the staging folder.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "orvane/engine/error.hpp"
#include "orvane/engine/hashing.hpp"
#include "orvane/engine/source.hpp"
#include "orvane/platform/folder.hpp"

namespace orvane {

struct DownloadResult {
  std::filesystem::path path;  // the staged file: the staging folder joined with the digest
  // Where this call's copy began: the partial file's length when it resumed, 0 when it fetched
  // from the start, the size when an already staged file verified.
  std::uint64_t resumed_from = 0;
  // The size minus `resumed_from`: what this call had to transfer, computed, not counted.
  std::uint64_t fetched = 0;
};

// The staging folder, open. Staged files are reached through its handle only.
struct StagingFolder {
  std::filesystem::path path;
  Folder folder;
};

// Opens `dir`, first creating it with every missing parent when `create` is set. Its parents are
// followed as they are (the user chose them) but `dir` itself must be a folder, not a link: a link
// planted at ".staging" cannot send downloads elsewhere. Failure: the I/O error (not-found when
// `create` is off and it is missing), or `link_refusal`.
[[nodiscard]] IoResult<StagingFolder> open_staging_folder(const std::filesystem::path& dir, bool create = true);

// Stages `url` as the file named `sha256` in `staging_dir` (opened by open_staging_folder),
// resuming from its ".part" sibling, and verifies it.
//  Files:    links at either name inside the staging folder are replaced, never read or written
//            through. A staged file that verifies is kept without asking the source; one that
//            does not is deleted first.
//  Proof:    the partial file is proved by the digest of the bytes it kept (read back) and of
//            the body as it is written, made while the body arrives, not by reading it back.
//  Progress: `progress` gets (bytes in the partial file, size) after each written block, or
//            (size, size) once for a staged file that verified; `hash_progress` is handed to the
//            hashing of a staged file, and gets (bytes hashed, bytes hashed) once after the copy
//            when the partial file holds any.
//  Failure:  Other for a digest that is no file name or a hashing failure; Io for the folder,
//            the source or a write (the partial file keeps what was written); HashMismatch
//            naming `url` when the digest differs (the partial file is deleted).
[[nodiscard]] Result<DownloadResult> download_file(ContentSource& source, std::string_view url, std::string_view sha256,
                                                   std::uint64_t size, const std::filesystem::path& staging_dir,
                                                   const ByteProgressFn& progress, const ByteProgressFn& hash_progress);
// The same into an open staging folder.
[[nodiscard]] Result<DownloadResult> download_file(ContentSource& source, std::string_view url, std::string_view sha256,
                                                   std::uint64_t size, const StagingFolder& staging,
                                                   const ByteProgressFn& progress, const ByteProgressFn& hash_progress);

}  // namespace orvane
