#pragma once
// The platform's I/O error: a kind plus an OS error code, a message, or a typed payload.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "orvane/platform/result.hpp"

namespace orvane {

enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  Other,
};

// Short description of a bare kind ("entity not found", "unexpected end of file", ...).
[[nodiscard]] std::string_view io_kind_description(IoKind kind);

class IoError {
 public:
  IoError() = default;

  // The system's code (errno here, GetLastError() on Windows) with the kind it maps to; codes
  // without a kind of their own are Other.
  [[nodiscard]] static IoError from_os(int os_code);
  // The same about `subject` (a program's path): where the system's message leaves a place for
  // the name of what failed, the subject takes it.
  [[nodiscard]] static IoError from_os(int os_code, std::string subject);
  [[nodiscard]] static IoError from_errno();  // the current errno
  // Out of memory, in the system's own code (ENOMEM here, ERROR_NOT_ENOUGH_MEMORY on Windows).
  [[nodiscard]] static IoError out_of_memory();
  // A system or generic code as from_os; a code of any other category is Other with its message.
  [[nodiscard]] static IoError from_error_code(const std::error_code& ec);
  // `kind` with `message` as its text.
  [[nodiscard]] static IoError with_message(IoKind kind, std::string message);
  // `kind` alone; its text is the kind's description.
  [[nodiscard]] static IoError bare(IoKind kind);
  // A typed payload (for example a resume outcome); `display` is the error's text.
  [[nodiscard]] static IoError with_payload(IoKind kind, std::any payload, std::string display);

  [[nodiscard]] IoKind kind() const { return kind_; }
  // The system's code, when the error came from one.
  [[nodiscard]] std::optional<int> os_code() const { return os_code_; }
  [[nodiscard]] const std::any& payload() const { return payload_; }

  // The payload as T, or nullptr when the error carries none of that type.
  template <class T>
  [[nodiscard]] const T* payload_as() const {
    return std::any_cast<T>(&payload_);
  }

  // The system's message then " (os error N)"; or the message; or the kind's description. A
  // place in the message for a name that is not known is left out.
  [[nodiscard]] std::string text() const;

  // True for the not-found class of failures (missing file or a missing folder on the way).
  [[nodiscard]] bool is_not_found() const { return kind_ == IoKind::NotFound; }

 private:
  IoKind kind_ = IoKind::Other;
  std::optional<int> os_code_;
  std::string message_;
  std::string subject_;  // what an os_code_ failure was about, when known
  std::any payload_;
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace orvane
