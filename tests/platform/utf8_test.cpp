#include "orvane/platform/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvane {
namespace {

// Byte strings shown in failures as hex, since most cases are not printable.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

std::string times(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Each case is decoded lossily and validated: one U+FFFD per maximal ill-formed prefix, and
// the first fault where it starts, with the prefix's length (0 when the end cuts it short).
TEST(Utf8, DecodesAndValidatesByMaximalIllFormedPrefix) {
  struct Case {
    std::string_view doc;
    std::string bytes;
    std::string lossy;
    std::optional<Utf8Fault> fault;
  };
  const Case cases[] = {
      {"empty", "", "", std::nullopt},
      {"ASCII, NUL and DEL", std::string("a\0\x7F", 3), std::string("a\0\x7F", 3), std::nullopt},
      {"every length at its bounds",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       std::nullopt},
      {"a long ASCII run before the fault", "0123456789abcdefghij\xFF", "0123456789abcdefghij" + std::string(R),
       Utf8Fault{20, 1}},
      // The Unicode Standard's examples of U+FFFD substitution (chapter 3, tables 3-8 to 3-11).
      {"non-shortest forms", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", times(R, 8) + "A", Utf8Fault{0, 1}},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", times(R, 8) + "A", Utf8Fault{0, 1}},
      {"other ill-formed", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", times(R, 5) + "A" + times(R, 2) + "B",
       Utf8Fault{0, 1}},
      {"truncated sequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", times(R, 4) + "A", Utf8Fault{0, 2}},
      {"a cut three-byte sequence is one replacement", "a\xE2\x82z", "a" + std::string(R) + "z", Utf8Fault{1, 2}},
      {"a cut four-byte sequence is one replacement", "a\xF0\x9F\x98z", "a" + std::string(R) + "z", Utf8Fault{1, 3}},
      {"lone continuation bytes", "a\x80\xBFz", "a" + times(R, 2) + "z", Utf8Fault{1, 1}},
      {"overlong two-byte leads", "\xC0\x80\xC1\xBF", times(R, 4), Utf8Fault{0, 1}},
      {"overlong three and four bytes", "\xE0\x9F\xBF\xF0\x8F\xBF\xBF", times(R, 7), Utf8Fault{0, 1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", times(R, 6), Utf8Fault{0, 1}},
      {"leads F5 to FF", "\xF5\xF8\xFC\xFE\xFF", times(R, 5), Utf8Fault{0, 1}},
      {"the fault after valid characters", "\xC3\xA9\xE2\x82\xAC\xED\xA0\x80", "\xC3\xA9\xE2\x82\xAC" + times(R, 3),
       Utf8Fault{5, 1}},
      // At the end of the bytes a valid beginning is incomplete, not invalid.
      {"end cuts a two-byte sequence", "ab\xC3", "ab" + std::string(R), Utf8Fault{2, 0}},
      {"end cuts a three-byte sequence", "ab\xE2\x82", "ab" + std::string(R), Utf8Fault{2, 0}},
      {"end cuts a four-byte sequence", "ab\xF0\x9F\x98", "ab" + std::string(R), Utf8Fault{2, 0}},
      {"a bad second byte at the end is invalid", "ab\xE0\x80", "ab" + times(R, 2), Utf8Fault{2, 1}},
      {"an invalid lead at the end is invalid", "ab\xFF", "ab" + std::string(R), Utf8Fault{2, 1}},
      {"a stop at the third byte", "ab\xF0\x9F\x41", "ab" + std::string(R) + "A", Utf8Fault{2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.doc << ": " << hex(c.bytes);
    EXPECT_EQ(first_utf8_fault(c.bytes), c.fault) << c.doc << ": " << hex(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.fault.has_value()) << c.doc;
  }
}

TEST(Utf8, DecodesCodePointsOneStepAtATime) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82";
  struct Step {
    std::size_t pos;
    char32_t code_point;
    std::size_t length;
    bool valid;
    bool cut_short;
  };
  const Step steps[] = {
      {0, U'A', 1, true, false},
      {1, U'\u00E9', 2, true, false},
      {3, U'\u20AC', 3, true, false},
      {6, U'\U0001F600', 4, true, false},
      {10, kReplacementCharacter, 2, false, true},
  };
  for (const Step& s : steps) {
    const Utf8Decoded got = decode_utf8(text, s.pos);
    EXPECT_EQ(got.code_point, s.code_point) << s.pos;
    EXPECT_EQ(got.length, s.length) << s.pos;
    EXPECT_EQ(got.valid, s.valid) << s.pos;
    EXPECT_EQ(got.cut_short, s.cut_short) << s.pos;
  }
}

TEST(Utf8, EncodesScalarValuesAndReplacesTheRest) {
  struct Case {
    char32_t cp;
    std::string_view want;
  };
  const Case cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, R},  // surrogates are no scalar values
      {0xDFFF, R},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, R},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + std::string(c.want)) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(Utf8, ConvertsToAndFromUtf16) {
  struct Case {
    std::string_view doc;
    std::string utf8;
    std::u16string utf16;
  };
  const Case round_trips[] = {
      {"empty", "", u""},
      {"ASCII with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", u"\u00E9\u20AC\uFFFF"},
      {"a pair for each four-byte character", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", u"\xD83D\xDE00\xDBFF\xDFFF"},
  };
  for (const Case& c : round_trips) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.doc;
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.doc;
    EXPECT_EQ(utf8_to_wide(c.utf8), std::wstring(c.utf16.begin(), c.utf16.end())) << c.doc;
    EXPECT_EQ(utf16_to_utf8(std::wstring(c.utf16.begin(), c.utf16.end())), c.utf8) << c.doc;
  }

  const Case from_utf8[] = {
      {"each maximal ill-formed prefix is one U+FFFD", "a\xE2\x82z\xED\xA0\x80\xF0\x9F",
       u"a\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : from_utf8) EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.doc;

  const Case from_utf16[] = {
      {"a high surrogate at the end", "a" + std::string(R), std::u16string(u"a") + char16_t{0xD800}},
      {"a low surrogate alone", std::string(R) + "b", std::u16string(1, char16_t{0xDC00}) + u"b"},
      {"a high surrogate before another high one", std::string(R) + "\xF0\x9F\x98\x80",
       std::u16string{char16_t{0xD800}, char16_t{0xD83D}, char16_t{0xDE00}}},
      {"a pair the wrong way round", times(R, 2), std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}},
  };
  for (const Case& c : from_utf16) {
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.doc;
    EXPECT_EQ(utf16_to_utf8(std::wstring(c.utf16.begin(), c.utf16.end())), c.utf8) << c.doc;
  }
}

TEST(Utf8, KnowsTheWhiteSpaceProperty) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t cp : white) EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  // Neighbours and look-alikes: U+180E lost the property in Unicode 6.3; U+200B and U+FEFF never had it.
  const char32_t not_white[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                                0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A,
                                0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD};
  for (const char32_t cp : not_white) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8, TrimsWhiteSpaceAndStopsAtIllFormedBytes) {
  struct Case {
    std::string_view doc;
    std::string text;
    std::string end_trimmed;
    std::string both_trimmed;
  };
  const Case cases[] = {
      {"nothing to trim", "a b", "a b", "a b"},
      {"only white space", " \t\r\n\xE3\x80\x80", "", ""},
      {"ASCII white space", " \t a b \r\n", " \t a b", "a b"},
      {"every width of white space", "\xC2\x85\xE1\x9A\x80 x\xC2\xA0\xE2\x80\xA8\xE3\x80\x80", "\xC2\x85\xE1\x9A\x80 x",
       "x"},
      {"inner white space stays", "a\xC2\xA0z", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"U+200B and U+FEFF are kept", "\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF",
       "\xE2\x80\x8Bz\xEF\xBB\xBF"},
      {"a four-byte character at the end", " \xF0\x9F\x98\x80", " \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a lone continuation byte is no space", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
      {"a cut sequence at the end is no space", " a \xC2", " a \xC2", "a \xC2"},
      {"space before a stray continuation byte", " a\xE2\x80\x80\x80", " a\xE2\x80\x80\x80", "a\xE2\x80\x80\x80"},
      {"an overlong space is no space", "\xC0\xA0z\xE0\x80\xA0", "\xC0\xA0z\xE0\x80\xA0", "\xC0\xA0z\xE0\x80\xA0"},
      {"white space after ill-formed bytes goes", "\xFF \xC2\x85", "\xFF", "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space_end(c.text), c.end_trimmed) << c.doc << ": " << hex(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.both_trimmed) << c.doc << ": " << hex(c.text);
  }
}

}  // namespace
}  // namespace orvane
