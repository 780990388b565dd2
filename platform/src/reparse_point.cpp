// No system call: the same on every build, so its cases are tested everywhere.
#include "orvane/platform/reparse_point.hpp"

namespace orvane {
namespace {

constexpr std::uint32_t kReparsePointAttribute = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
constexpr std::uint32_t kNameSurrogateBit = 0x20000000;  // what IsReparseTagNameSurrogate tests

}  // namespace

ReparseVerdict reparse_verdict(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & kReparsePointAttribute) == 0) return ReparseVerdict::Plain;
  return (reparse_tag & kNameSurrogateBit) != 0 ? ReparseVerdict::Link : ReparseVerdict::Content;
}

}  // namespace orvane
