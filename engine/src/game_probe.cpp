#include <algorithm>
#include <string>
#include <string_view>

#include "orvane/platform/process.hpp"
#include "orvane/engine/sync.hpp"

namespace orvane {
namespace {

constexpr std::string_view kGameImageLower = "wow.exe";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence starting at `i`, or 0 with `bad` set to the length of
// its maximal invalid prefix (each such prefix becomes one U+FFFD).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = b(i);
  std::size_t need;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const bool in_range = i + k < s.size() && b(i + k) >= (k == 1 ? lo : 0x80) && b(i + k) <= (k == 1 ? hi : 0xBF);
    if (!in_range) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    if (const std::size_t n = utf8_sequence(bytes, i, bad); n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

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
  auto output = run_and_capture("tasklist", {"/FI", "IMAGENAME eq Wow.exe", "/NH"});
  if (!output) return false;
  return lower_case(decode_utf8_lossy(*output)).find(kGameImageLower) != std::string::npos;
}

bool ProcessListProbe::is_running() {
  const auto names = running_process_names();
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return lower_case(name) == kGameImageLower; });
}

std::unique_ptr<GameProbe> make_platform_game_probe() {
#ifdef _WIN32
  return std::make_unique<TasklistProbe>();
#else
  return std::make_unique<ProcessListProbe>();
#endif
}

}  // namespace orvane
