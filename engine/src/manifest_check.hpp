#pragma once
// The manifest's install paths judged as a whole before a sync pass touches anything.

#include <string>
#include <string_view>

#include "orvane/engine/error.hpp"
#include "orvane/engine/manifest.hpp"

namespace orvane {

// The steps of a manifest path, "." and empty steps dropped, joined by "/": one spelling per
// file. Two paths name one file when compare_file_names finds their keys equal.
[[nodiscard]] std::string file_key(std::string_view path);

// Refuses (Other, before anything is touched) a manifest that the install folder cannot hold as
// written: a file, removed or realm path that is no safe entry path (is_safe_entry_path) or whose
// first step is the staging folder `staging_name` (compared as the client's file system compares
// names; empty when the staging folder lies elsewhere) is "unsafe path in manifest: {}"; a digest
// that is no staging file name is refusal::unsafe_staging_name; two `files` entries that name one file
// (the same steps, letter case ignored as the client's file system ignores it: compare_file_names)
// with a different digest or size; a realm path that names a listed file.
[[nodiscard]] Result<void> check_manifest_paths(const Manifest& manifest, std::string_view staging_name);

}  // namespace orvane
