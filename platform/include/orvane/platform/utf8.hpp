#pragma once
// UTF-8 as the Unicode Standard defines it (no overlong forms, no surrogates, nothing above
// U+10FFFF): validation, decoding, encoding, UTF-16 conversion and the White_Space trim.
// Plain code with no OS calls, shared by every layer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of decoding: a whole character, or one maximal ill-formed prefix (the longest
// start of a sequence that is still a valid beginning, at least one byte), which stands for
// one U+FFFD.
struct Utf8Decoded {
  char32_t code_point = kReplacementCharacter;  // U+FFFD when !valid
  std::size_t length = 0;                       // bytes taken: 1 to 4
  bool valid = false;
  bool cut_short = false;  // ill-formed only because the bytes end before the sequence does
};

// The step at `pos`, which must be below bytes.size().
[[nodiscard]] Utf8Decoded decode_utf8(std::string_view bytes, std::size_t pos);

struct Utf8Fault {
  std::size_t index = 0;   // where the bad sequence starts
  std::size_t length = 0;  // its maximal ill-formed prefix, 1 to 3 bytes; 0 when the end cuts it short
  bool operator==(const Utf8Fault&) const = default;
};

// The first ill-formed sequence, or nullopt when all of `bytes` is valid UTF-8.
[[nodiscard]] std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed prefix replaced by one U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Appends `cp` as UTF-8; a value that is no Unicode scalar value is appended as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// UTF-8 to UTF-16 with utf8_lossy's replacements. The wide form puts one UTF-16 unit in each
// wchar_t, as Windows does.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);
[[nodiscard]] std::wstring utf8_to_wide(std::string_view utf8);
// UTF-16 to UTF-8; each unpaired surrogate (and, in the wide form, each unit above U+FFFF)
// becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view utf16);
[[nodiscard]] std::string utf16_to_utf8(std::wstring_view wide);

// Characters with the Unicode White_Space property (25 of them, U+0085 and U+3000 included).
[[nodiscard]] bool is_white_space(char32_t cp);
// `text` without the White_Space characters at its end / at both ends. Ill-formed bytes are
// never white space, so the trim stops at them.
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace orvane
