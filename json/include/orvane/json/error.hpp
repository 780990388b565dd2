#pragma once
// The one error of the JSON reader and writer: a message and where in the document it arose.

#include <cstdint>
#include <expected>
#include <string>

#include "orvane/platform/result.hpp"

namespace orvane {

// line 0 means "no position" (a writing error).
struct JsonError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // The message, then " at line {} column {}" when there is a position.
  [[nodiscard]] std::string text() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

}  // namespace orvane
