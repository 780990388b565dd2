#pragma once
// The one conversion between the UTF-8 texts of manifests, state and settings and the paths of
// the file system: UTF-16 on Windows, the bytes unchanged here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// `utf8` as a path. On Windows an invalid UTF-8 sequence becomes U+FFFD; here the bytes are the path.
[[nodiscard]] std::filesystem::path native_path(std::string_view utf8);

// The path's own text: UTF-8 on Windows (an unpaired surrogate becomes U+FFFD); here the bytes
// unchanged, which need not be UTF-8.
[[nodiscard]] std::string native_text(const std::filesystem::path& path);

// The path as UTF-8 text for people and settings: native_text, with each ill-formed UTF-8
// sequence (only bytes here can hold one) made U+FFFD.
[[nodiscard]] std::string path_utf8(const std::filesystem::path& path);

// The path as the system's file calls are to be given it. On Windows a fully qualified path
// (a drive's "C:\..." or a share's "\\server\share\...", with "/" or "\" separators) is first
// processed as the system processes a plain path: separators made "\", repeated ones and "."
// steps dropped, each ".." step taking away the step before it (by its text alone, whatever the
// disk holds there, and never above the drive or share), dots and spaces at the end dropped.
// Then it takes the long form ("\\?\C:\...", "\\?\UNC\server\share\..."), which lifts the limit
// of 260 characters and turns that processing off, so the long form names what the plain path
// named. A relative path ("x", "..\x", the drive-relative "C:x", the rooted "\x"), a path in
// long or device form already, and one the system cannot process stay as they are. Here: the
// path unchanged.
[[nodiscard]] std::filesystem::path system_path(const std::filesystem::path& path);

// The environment variable `name` (ASCII) as a path, read in the system's own form (wide on
// Windows, so a value outside the code page survives); nullopt when it is not set.
[[nodiscard]] std::optional<std::filesystem::path> environment_path(std::string_view name);

}  // namespace orvane
