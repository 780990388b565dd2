#pragma once
// Values fixed at build time (see backend/cmake/embed_build_inputs.cmake).

#include <string_view>

namespace orvane::build_inputs {

extern const std::string_view kPublicKeyText;
extern const std::string_view kDefaultOrigin;

}  // namespace orvane::build_inputs
