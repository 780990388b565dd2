#pragma once
// Engine errors: the closed set of failures and their one display text each.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/json/error.hpp"
#include "orvane/platform/io_error.hpp"

namespace orvane {

// A general error: its own text, optionally wrapping the I/O error behind it.
struct GeneralError {
  std::string message;
  std::optional<IoError> source;

  // The I/O error's text, with the error kept as the source.
  [[nodiscard]] static GeneralError wrap(IoError io) { return GeneralError{io.text(), std::move(io)}; }
  [[nodiscard]] const std::string& text() const { return message; }
};

namespace patch_error {
struct UnsupportedSchema {
  std::uint32_t schema;
};
struct BadSignature {};
struct LauncherTooOld {
  std::string need;
  std::string have;
};
struct RollbackBlocked {
  std::uint64_t manifest;
  std::uint64_t installed;
};
struct HashMismatch {
  std::string path;
  std::string expected;
  std::string got;
};
struct GameRunning {};
struct DiskSpace {
  std::string path;
  std::uint64_t need;
  std::uint64_t free;
};
struct Io {
  IoError error;
};
struct Json {
  JsonError error;
};
struct Other {
  GeneralError error;
};
}  // namespace patch_error

// Tagged union of the ten engine failures, in declaration order.
struct PatchError {
  using Variant = std::variant<patch_error::UnsupportedSchema, patch_error::BadSignature, patch_error::LauncherTooOld,
                               patch_error::RollbackBlocked, patch_error::HashMismatch, patch_error::GameRunning,
                               patch_error::DiskSpace, patch_error::Io, patch_error::Json, patch_error::Other>;
  Variant value;

  PatchError(patch_error::UnsupportedSchema v) : value(std::move(v)) {}
  PatchError(patch_error::BadSignature v) : value(v) {}
  PatchError(patch_error::LauncherTooOld v) : value(std::move(v)) {}
  PatchError(patch_error::RollbackBlocked v) : value(v) {}
  PatchError(patch_error::HashMismatch v) : value(std::move(v)) {}
  PatchError(patch_error::GameRunning v) : value(v) {}
  PatchError(patch_error::DiskSpace v) : value(std::move(v)) {}
  PatchError(patch_error::Io v) : value(std::move(v)) {}
  PatchError(patch_error::Json v) : value(std::move(v)) {}
  PatchError(patch_error::Other v) : value(std::move(v)) {}

  // The three implicit conversions: I/O -> Io, JSON -> Json, general -> Other.
  PatchError(IoError e) : value(patch_error::Io{std::move(e)}) {}
  PatchError(JsonError e) : value(patch_error::Json{std::move(e)}) {}
  PatchError(GeneralError e) : value(patch_error::Other{std::move(e)}) {}

  template <class V>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  [[nodiscard]] const V* get() const {
    return std::get_if<V>(&value);
  }
};

// The user-facing text of an engine error, byte for byte.
[[nodiscard]] std::string patch_error_text(const PatchError& error);

template <class T>
using Result = std::expected<T, PatchError>;

}  // namespace orvane
