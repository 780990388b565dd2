/*
 * Checks UTF-8 one sequence at a time. sequence_width reads the expected length from the lead
 * byte, second_byte_ok narrows the second byte for four lead bytes, and check_sequence checks the
 * rest as continuation bytes. first_utf8_fault stops at the first fault. utf8_lossy writes one
 * U+FFFD per fault and resumes after the fault's length.
 */
#include "utf8.hpp"

namespace orvane {
namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

std::size_t sequence_width(std::uint8_t first) {
  // 0x80 to 0xC1 get 0 here, since they are continuation bytes or overlong two-byte leads, and so
  // do 0xF5 to 0xFF.
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

// The byte after `first` also rules out overlong forms, surrogates and values above U+10FFFF.
bool second_byte_ok(std::uint8_t first, std::uint8_t second) {
  switch (first) {
    // E0 below A0 would be overlong, and ED from A0 up would encode a surrogate. F0 below 90 would
    // be overlong, and F4 above 8F would exceed U+10FFFF.
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

// The fault of the sequence at `start`, or its width when it is valid.
std::optional<Utf8Fault> check_sequence(std::span<const std::uint8_t> bytes, std::size_t start,
                                        std::size_t& width) {
  const std::uint8_t first = bytes[start];
  width = sequence_width(first);
  if (width == 0) return Utf8Fault{start, 1};
  if (width == 1) return std::nullopt;
  // A length of 0 means the data ended inside the sequence.
  if (start + 1 >= bytes.size()) return Utf8Fault{start, 0};
  if (!second_byte_ok(first, bytes[start + 1])) return Utf8Fault{start, 1};
  for (std::size_t k = 2; k < width; ++k) {
    if (start + k >= bytes.size()) return Utf8Fault{start, 0};
    // The fault covers only the k bytes before the bad one, so the bad byte is read again as a new
    // lead. E2 82 41 gives a fault of length 2, and 41 is then read as 'A'.
    if (!is_continuation(bytes[start + k])) return Utf8Fault{start, k};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Utf8Fault> first_utf8_fault(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t width = 0;
    if (auto fault = check_sequence(bytes, i, width)) return fault;
    i += width;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t width = 0;
    if (auto fault = check_sequence(bytes, i, width)) {
      // These three bytes are the UTF-8 encoding of U+FFFD.
      out += "\xEF\xBF\xBD";
      // A truncated tail is skipped whole, so "A" E2 82 becomes "A" followed by a single U+FFFD.
      i += fault->length == 0 ? bytes.size() - i : fault->length;
      continue;
    }
    out.append(text.substr(i, width));
    i += width;
  }
  return out;
}

}  // namespace orvane
