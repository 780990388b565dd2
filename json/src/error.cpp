/*
 * Formats a JSON error message, adding its line and column when a line is known.
 */
#include "orvane/json/error.hpp"

namespace orvane {

std::string JsonError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace orvane
