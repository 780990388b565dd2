#include "orvane/platform/io_error.hpp"

#include <cerrno>

#include "os_error.hpp"

namespace orvane {

std::string_view io_kind_description(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "entity not found";
    case IoKind::PermissionDenied: return "permission denied";
    case IoKind::AlreadyExists: return "entity already exists";
    case IoKind::InvalidInput: return "invalid input parameter";
    case IoKind::InvalidData: return "invalid data";
    case IoKind::UnexpectedEof: return "unexpected end of file";
    case IoKind::TimedOut: return "timed out";
    case IoKind::WriteZero: return "write zero";
    case IoKind::Interrupted: return "operation interrupted";
    case IoKind::Unsupported: return "unsupported";
    case IoKind::Other: return "other error";
  }
  return "other error";
}

IoError IoError::from_os(int os_code) {
  IoError e;
  e.kind_ = detail::os_error_kind(os_code);
  e.os_code_ = os_code;
  return e;
}

IoError IoError::from_os(int os_code, std::string subject) {
  IoError e = from_os(os_code);
  e.subject_ = std::move(subject);
  return e;
}

IoError IoError::from_errno() { return from_os(errno); }

IoError IoError::out_of_memory() { return from_os(detail::kOutOfMemoryCode); }

IoError IoError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_os(ec.value());
  }
  return with_message(IoKind::Other, ec.message());
}

IoError IoError::with_message(IoKind kind, std::string message) {
  IoError e;
  e.kind_ = kind;
  e.message_ = std::move(message);
  return e;
}

IoError IoError::bare(IoKind kind) {
  IoError e;
  e.kind_ = kind;
  return e;
}

IoError IoError::with_payload(IoKind kind, std::any payload, std::string display) {
  IoError e;
  e.kind_ = kind;
  e.payload_ = std::move(payload);
  e.message_ = std::move(display);
  return e;
}

std::string IoError::text() const {
  if (os_code_) {
    return detail::os_error_message(*os_code_, subject_) + " (os error " + std::to_string(*os_code_) + ")";
  }
  if (!message_.empty() || payload_.has_value()) return message_;
  return std::string(io_kind_description(kind_));
}

}  // namespace orvane
