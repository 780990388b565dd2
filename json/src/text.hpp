#pragma once
// What the JSON reader and writer both look for in a string's bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::json_text {

// Where the bytes that a string holds as they are end, from `pos`: at the first quotation mark,
// reverse solidus or control character, or at `size`. Eight bytes at a time: in each test a
// byte is flagged only when it matches or a lower byte matched, so the lowest flag is exact.
// `high` gathers the top bits of the run, which say whether it needs a UTF-8 check.
inline std::size_t plain_run_end(const std::uint8_t* data, std::size_t pos, std::size_t size, std::uint64_t& high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (std::endian::native == std::endian::little && pos + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + pos, sizeof word);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t flags =
        (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word)) & kHighBits;
    if (flags != 0) {
      const int stop = std::countr_zero(flags) / 8;
      if (stop > 0) high |= word << (64 - 8 * stop);
      return pos + static_cast<std::size_t>(stop);
    }
    high |= word;
    pos += 8;
  }
  for (; pos < size; ++pos) {
    const std::uint8_t b = data[pos];
    if (b == '"' || b == '\\' || b < 0x20) break;
    high |= b;
  }
  return pos;
}

}  // namespace orvane::json_text
