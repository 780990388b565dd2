#include "orvane/platform/game_probe.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "orvane/platform/game_image.hpp"
#include "orvane/platform/process.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {
namespace {

// No character outside ASCII lower-cases to one of the needle's characters, so folding ASCII
// letters gives the answer full Unicode lower-casing would.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

}  // namespace

bool TasklistProbe::is_running() {
  auto output = run_and_capture(program_, {"/FI", "IMAGENAME eq " + std::string(kGameImage), "/NH"});
  if (!output) return false;
  return lower_case(utf8_lossy(*output)).find(lower_case(kGameImage)) != std::string::npos;
}

bool ProcessListProbe::is_running() {
  const auto names = running_process_names();
  const std::string image = lower_case(kGameImage);
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return lower_case(name) == image; });
}

}  // namespace orvane
