#include "orvane/platform/utf8.hpp"

#include <cstring>

namespace orvane {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Bytes from `pos` up to the first one at or above 0x80, eight at a time where possible.
std::size_t ascii_run_end(std::string_view bytes, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (pos + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) break;
    pos += 8;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

template <class Unit>
void append_utf16(std::basic_string<Unit>& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<Unit>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<Unit>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<Unit>(0xDC00 + (cp & 0x3FF)));
  }
}

template <class Unit>
std::basic_string<Unit> to_utf16(std::string_view utf8) {
  std::basic_string<Unit> out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Decoded step = decode_utf8(utf8, i);
    append_utf16(out, step.code_point);
    i += step.length;
  }
  return out;
}

template <class Unit>
std::string from_utf16(std::basic_string_view<Unit> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(units[i]);
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) {
      const auto low = static_cast<std::uint32_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, cp);  // a surrogate left unpaired, or a unit above 0xFFFF: U+FFFD
  }
  return out;
}

}  // namespace

Utf8Decoded decode_utf8(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {lead, 1, true, false};
  std::size_t need = 0;
  char32_t cp = 0;
  // The allowed range of the second byte also rules out overlong forms, surrogates and
  // values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= bytes.size()) return {kReplacementCharacter, k, false, true};
    const auto b = static_cast<unsigned char>(bytes[pos + k]);
    if (b < lo || b > hi) return {kReplacementCharacter, k, false, false};
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, need + 1, true, false};
}

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
  std::size_t i = 0;
  for (;;) {
    i = ascii_run_end(bytes, i);
    if (i >= bytes.size()) return std::nullopt;
    const Utf8Decoded step = decode_utf8(bytes, i);
    if (!step.valid) return Utf8Fault{i, step.cut_short ? 0 : step.length};
    i += step.length;
  }
}

bool is_valid_utf8(std::string_view bytes) { return !first_utf8_fault(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t plain_end = ascii_run_end(bytes, i);
    out.append(bytes, i, plain_end - i);
    i = plain_end;
    if (i >= bytes.size()) break;
    const Utf8Decoded step = decode_utf8(bytes, i);
    if (step.valid) {
      out.append(bytes, i, step.length);
    } else {
      out.append(kReplacementUtf8);
    }
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string utf8_to_utf16(std::string_view utf8) { return to_utf16<char16_t>(utf8); }
std::wstring utf8_to_wide(std::string_view utf8) { return to_utf16<wchar_t>(utf8); }
std::string utf16_to_utf8(std::u16string_view utf16) { return from_utf16(utf16); }
std::string utf16_to_utf8(std::wstring_view wide) { return from_utf16(wide); }

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space_end(std::string_view text) {
  // White space is at most three bytes long, and at most one of the last one, two or three
  // bytes can be a whole character: the others would begin with a continuation byte.
  for (;;) {
    bool trimmed = false;
    for (std::size_t width = 1; width <= 3 && width <= text.size() && !trimmed; ++width) {
      const Utf8Decoded last = decode_utf8(text, text.size() - width);
      if (last.valid && last.length == width && is_white_space(last.code_point)) {
        text.remove_suffix(width);
        trimmed = true;
      }
    }
    if (!trimmed) return text;
  }
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Decoded first = decode_utf8(text, 0);
    if (!first.valid || !is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  return trim_white_space_end(text);
}

}  // namespace orvane
