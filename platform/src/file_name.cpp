// The same on every platform: the rules are the client's platform's, wherever the files are.
#include "orvane/platform/file_name.hpp"

namespace orvane {
namespace {

[[nodiscard]] constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Windows matches a device name against the part before the first dot, trailing spaces dropped:
// "nul.txt" and "CON .log" open the devices.
[[nodiscard]] bool is_reserved_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() == 3) {
    return equal_ignoring_ascii_case(base, "CON") || equal_ignoring_ascii_case(base, "PRN") ||
           equal_ignoring_ascii_case(base, "AUX") || equal_ignoring_ascii_case(base, "NUL");
  }
  if (base.size() < 4) return false;
  const std::string_view port = base.substr(0, 3);
  if (!equal_ignoring_ascii_case(port, "COM") && !equal_ignoring_ascii_case(port, "LPT")) return false;
  const std::string_view number = base.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // U+00B9, U+00B2 and U+00B3 in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool is_portable_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  constexpr std::string_view kReserved = "<>:\"/\\|?*";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || kReserved.find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_reserved_device_name(name);
}

}  // namespace orvane
