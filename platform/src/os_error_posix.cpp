#include "os_error.hpp"

#include <cerrno>
#include <cstring>

namespace orvane::detail {

const int kOutOfMemoryCode = ENOMEM;

IoKind os_error_kind(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR: return IoKind::Interrupted;
    default: return IoKind::Other;
  }
}

// These messages hold no place for a name.
std::string os_error_message(int code, std::string_view) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return msg ? std::string(msg) : std::string("Unknown error");
}

}  // namespace orvane::detail
