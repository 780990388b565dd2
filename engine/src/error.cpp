#include "orvane/engine/error.hpp"

#include "orvane/platform/game_image.hpp"

namespace orvane {

namespace {

struct TextOf {
  std::string operator()(const patch_error::UnsupportedSchema& e) const {
    return "unsupported manifest schema " + std::to_string(e.schema) + " (this launcher understands 1)";
  }
  std::string operator()(const patch_error::BadSignature&) const {
    return "manifest signature is invalid \u2014 refusing to proceed";
  }
  std::string operator()(const patch_error::LauncherTooOld& e) const {
    return "launcher too old: manifest needs >= " + e.need + ", this build is " + e.have;
  }
  std::string operator()(const patch_error::RollbackBlocked& e) const {
    return "rollback blocked: manifest v" + std::to_string(e.manifest) + " < installed v" + std::to_string(e.installed);
  }
  std::string operator()(const patch_error::HashMismatch& e) const {
    return "hash mismatch for " + e.path + ": expected " + e.expected + ", got " + e.got;
  }
  std::string operator()(const patch_error::GameRunning&) const {
    return std::string(kGameImage) + " is running \u2014 close the game before applying updates";
  }
  std::string operator()(const patch_error::DiskSpace& e) const {
    return "not enough free disk space at " + e.path + ": the install needs ~" + std::to_string(e.need) +
           " bytes but only " + std::to_string(e.free) + " are free";
  }
  std::string operator()(const patch_error::Io& e) const { return "io error: " + e.error.text(); }
  std::string operator()(const patch_error::Json& e) const { return "json error: " + e.error.text(); }
  std::string operator()(const patch_error::Other& e) const { return e.error.text(); }
};

}  // namespace

std::string patch_error_text(const PatchError& error) { return std::visit(TextOf{}, error.value); }

}  // namespace orvane
