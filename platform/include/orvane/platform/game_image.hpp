#pragma once
// The game client's image name.

#include <string_view>

namespace orvane {

// The client's executable, directly in the install folder, and the name of its process.
inline constexpr std::string_view kGameImage = "Wow.exe";

}  // namespace orvane
