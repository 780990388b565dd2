/*
 * Exercises the JSON reader, value tree, record binding and writer through table-driven cases
 * whose expected outcome is "ok", the decoded result, or an exact message with line and column.
 * The helpers value_error and sample_error read each document whole. They then read it again
 * through pulled readers fed in pieces of several sizes, and demand the same success, the same
 * value and the same error text from every run. A case written against these helpers therefore
 * checks chunked input as well as whole input. The writer tests read their output back through
 * parse_json_value, to show that what is written can be read again.
 */
#include "orvane/json/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "orvane/json/record.hpp"
#include "orvane/json/value.hpp"
#include "orvane/json/writer.hpp"

namespace orvane {
namespace {

// Reinterprets the characters of the view as unsigned bytes without copying, so the span is valid
// only while the text behind the view lives.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A small record to exercise the record rules by themselves.
struct Sample {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::string> note;
  std::vector<std::uint32_t> items;
  // Defaulted equality lets EXPECT_EQ compare whole records read in different ways.
  bool operator==(const Sample&) const = default;
};

// The record's name appears in errors such as "expected struct Sample with 4 elements". The array
// form reads fields by position in this order. Per the cases below, a KeyOptional note reads as
// nullopt when it is absent or null, and Defaulted items read as empty when they are absent.
constexpr JsonRecord<Sample, 4> kSample{"struct Sample",
                                        {{
                                            json_field<&Sample::name>("name"),
                                            json_field<&Sample::count>("count"),
                                            json_field<&Sample::note>("note", JsonPresence::KeyOptional),
                                            json_field<&Sample::items>("items", JsonPresence::Defaulted),
                                        }}};

// A reader of `doc` pulled `piece` bytes at a time, as a file or a response arrives.
JsonReader pulled(std::string_view doc, std::size_t piece) {
  // The view is captured by value and the lambda is mutable, so each reader consumes its own copy
  // of the view. The characters it points to must outlive the reader. Each call copies the
  // smallest of the piece size, the free buffer space and the bytes left, so it returns 0 once the
  // document is used up.
  return JsonReader(
      [doc, piece](std::span<std::uint8_t> buf) mutable {
        const std::size_t n = std::min({piece, buf.size(), doc.size()});
        std::copy_n(doc.data(), n, buf.data());
        doc.remove_prefix(n);
        return n;
      },
      doc.size());
}

// Pieces that cut every token somewhere, and one that holds most documents whole.
constexpr std::size_t kPieces[] = {1, 2, 3, 5, 8, 13, 4096};

// The record's outcome; the same document pulled in pieces must read to the same record or fail
// with the same message at the same place.
std::string sample_error(std::string_view doc) {
  // The whole-buffer read is the reference that every pieced read must match.
  auto whole = read_json_document(bytes(doc), kSample);
  for (const std::size_t piece : kPieces) {
    JsonReader reader = pulled(doc, piece);
    auto record = read_json_record(reader, kSample);
    if (record) {
      // A record read stops after its value, and finish then reports what follows it, such as
      // "trailing characters". A record that reads but fails here counts as that failure, which
      // matches the whole-document read.
      if (auto done = reader.finish(); !done) record = std::unexpected(done.error());
    }
    EXPECT_EQ(record ? "ok" : record.error().text(), whole ? "ok" : whole.error().text())
        << "pieces of " << piece << ": " << doc;
    // The records themselves are compared only when both reads succeeded. A failure is already
    // covered by the message check above.
    EXPECT_TRUE(!record || !whole || *record == *whole) << "pieces of " << piece << ": " << doc;
  }
  return whole ? "ok" : whole.error().text();
}

// The value's outcome, checked against the same document pulled in pieces.
std::string value_error(std::string_view doc) {
  auto result = parse_json_value(doc);
  for (const std::size_t piece : kPieces) {
    JsonReader reader = pulled(doc, piece);
    auto value = read_json_value(reader);
    if (value) {
      // As with records, leftover input after the value turns a successful read into finish's
      // error.
      if (auto done = reader.finish(); !done) value = std::unexpected(done.error());
    }
    EXPECT_EQ(value ? "ok" : value.error().text(), result ? "ok" : result.error().text())
        << "pieces of " << piece << ": " << doc;
    EXPECT_TRUE(!value || !result || *value == *result) << "pieces of " << piece << ": " << doc;
  }
  return result ? "ok" : result.error().text();
}

TEST(JsonReader, SyntaxErrorsHaveTheirMessageAndPosition) {
  struct Case {
    std::string_view doc;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"{\n  \"a\": trux\n}", "expected ident at line 2 column 11"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e999", "number out of range at line 1 column 8"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"ok\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {std::string_view("{}\0", 3), "trailing characters at line 1 column 3"},
      {"{}\f", "trailing characters at line 1 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error(c.doc), c.want) << "document: " << c.doc;
  }
}

TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
  // 127 nested arrays read. In the next document the 128th '[' fails at column 128.
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(value_error(deepest_allowed), "ok");
  const std::string one_more = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(value_error(one_more), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each "{\"k\":" is 5 bytes, so 127 of them fill columns 1 to 635, and the 128th '{' trips the
  // limit at column 636.
  for (int i = 0; i < 128; ++i) objects += "{\"k\":";
  EXPECT_EQ(value_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, NumbersKeepTheirKind) {
  using Kind = JsonValue::Kind;
  struct Case {
    std::string_view doc;
    Kind kind;
  };
  const Case cases[] = {
      {"0", Kind::Unsigned},
      {"18446744073709551615", Kind::Unsigned},
      {"18446744073709551616", Kind::Float},
      // Around the number of digits that always fits in 64 bits.
      {"9999999999999999999", Kind::Unsigned},
      {"10000000000000000000", Kind::Unsigned},
      {"99999999999999999999", Kind::Float},
      {"100000000000000000000", Kind::Float},
      {"-99999999999999999999", Kind::Float},
      {"-1", Kind::Signed},
      {"-9223372036854775808", Kind::Signed},
      {"-9223372036854775809", Kind::Float},
      {"-0", Kind::Float},
      {"1.0", Kind::Float},
      {"1e3", Kind::Float},
      {"1E-400", Kind::Float},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error(c.doc), "ok");  // and the same in pieces
    auto value = parse_json_value(c.doc);
    ASSERT_TRUE(value) << c.doc << ": " << value.error().text();
    EXPECT_EQ(value->kind(), c.kind) << c.doc;
  }
  EXPECT_EQ(parse_json_value("18446744073709551615")->as_u64(), std::uint64_t{18446744073709551615u});
  EXPECT_EQ(parse_json_value("9999999999999999999")->as_u64(), std::uint64_t{9999999999999999999u});
  EXPECT_EQ(parse_json_value("10000000000000000000")->as_u64(), std::uint64_t{10000000000000000000u});
  EXPECT_EQ(parse_json_value("[18446744073709551610]")->as_array()->at(0).as_u64(),
            std::uint64_t{18446744073709551610u});
  EXPECT_EQ(parse_json_value("-9223372036854775808")->as_i64(), INT64_MIN);
  // 2^63 is Unsigned, and as_i64 yields nullopt rather than a wrapped value.
  EXPECT_EQ(parse_json_value("9223372036854775808")->as_i64(), std::nullopt);
  EXPECT_TRUE(std::signbit(*parse_json_value("-0")->as_double()));
  // Underflow quietly gives 0.0, while overflow such as "1e400" is the error "number out of
  // range".
  EXPECT_EQ(parse_json_value("1E-400")->as_double(), 0.0);
  EXPECT_EQ(parse_json_value("2.5e2")->as_double(), 250.0);
}

TEST(JsonReader, StringsAreUnescaped) {
  struct Case {
    std::string_view doc;
    std::string_view text;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xF0\x9F\x98\x80 raw\"", "\xF0\x9F\x98\x80 raw"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\x7F\"", "\x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error(c.doc), "ok");  // and the same in pieces
    auto value = parse_json_value(c.doc);
    ASSERT_TRUE(value) << c.doc << ": " << value.error().text();
    ASSERT_NE(value->as_string(), nullptr);
    EXPECT_EQ(*value->as_string(), c.text) << c.doc;
  }
}

// Strings are scanned several bytes at a time: whatever ends a run, and whatever must be
// checked in it, is found at every place within and across those steps.
TEST(JsonReader, StringsEndAndFailAtTheExactByteWherePlaced) {
  // Shifting the interesting byte by 0 to 17 leading 'a's walks it through every offset of the
  // multi-byte scan. The opening quote is column 1, so a bad byte right after k letters sits at
  // column k+2. An unclosed string fails at k+1, the last byte read.
  for (std::size_t k = 0; k <= 17; ++k) {
    const std::string before(k, 'a');
    const std::string after = "bcdefghijklmnopq";
    const std::string column = std::to_string(k + 2);
    struct Case {
      std::string doc;
      std::string want;  // the text read, or the error
    };
    const Case cases[] = {
        {"\"" + before + "\"", before},
        {"\"" + before + "\"  ", before},
        {"\"" + before + "\\n" + after + "\"", before + "\n" + after},
        {"\"" + before + "\xC3\xA9" + after + "\"", before + "\xC3\xA9" + after},
        {"\"" + before + "\xFF" + after + "\"", "invalid unicode code point at line 1 column " + column},
        {"\"" + before + "\xC3" + after + "\"", "invalid unicode code point at line 1 column " + column},
        {"\"" + before + "\t" + after + "\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column},
        {"\"" + before + std::string(1, '\0') + after + "\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column},
        {"\"" + before, "EOF while parsing a string at line 1 column " + std::to_string(k + 1)},
    };
    for (const Case& c : cases) {
      (void)value_error(c.doc);  // the same in pieces
      auto value = parse_json_value(c.doc);
      // got is the error text, the decoded string, or "?" if the value read is not a string.
      const std::string got = !value ? value.error().text() : value->as_string() ? *value->as_string() : "?";
      EXPECT_EQ(got, c.want) << "at " << k << ": " << c.doc;
    }
  }
  // A byte that no string holds, right after one in the same stretch, is not the string's.
  EXPECT_EQ(sample_error("{\"x\":\"\xFF\",\"name\":\"a\",\"count\":1}"), "ok");
  EXPECT_EQ(value_error("[\"ab\",\n\"\xFF\"]"), "invalid unicode code point at line 2 column 2");
}

TEST(JsonReader, PositionsCountLinesAcrossWhiteSpaceNumbersAndStrings) {
  struct Case {
    std::string_view doc;
    std::string_view want;
  };
  const Case cases[] = {
      {"[\n  1,\r\n  \"two\",\n\t-3.5e2 x]", "expected `,` or `]` at line 4 column 9"},
      {"{\n  \"a\": [\n    12345678901234567890123\n  ],\n  \"b\": tru\n}", "expected ident at line 6 column 0"},
      {"[1,\n-\n]", "invalid number at line 3 column 0"},
      {"[\n\n\n  0x]", "expected `,` or `]` at line 4 column 4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error(c.doc), c.want) << "document: " << c.doc;
  }
}

TEST(JsonReader, MeasuresAnArrayWithoutMoving) {
  struct Case {
    std::string_view doc;
    std::size_t elements;
    std::size_t bytes;
  };
  // bytes spans from the opening bracket through the matching closing one, leaving out surrounding
  // white space, so " [ ] " gives 3. Brackets inside strings, as in "a]", are not counted, and
  // string contents are not validated here. Any malformed or non-array input gives zero for both.
  const Case cases[] = {
      {"[]", 0, 2},
      {" [ ] ", 0, 3},
      {R"([1, "a]", [2, [3]], {"k": [4, 5]}, null])", 5, 40},
      {"[\"\xFF unchecked\", -0.5e3]", 2, 23},
      // Not a well-formed array: nothing is known.
      {"[1, 2", 0, 0},
      {"[1,]", 0, 0},
      {"[1 2]", 0, 0},
      {R"({"a": 1})", 0, 0},
      {"7", 0, 0},
  };
  for (const Case& c : cases) {
    JsonReader reader(c.doc);
    const JsonReader::ArrayExtent extent = reader.measure_array();
    EXPECT_EQ(extent.elements, c.elements) << c.doc;
    EXPECT_EQ(extent.bytes, c.bytes) << c.doc;
    // The reader itself has not moved: the value skips exactly as from a fresh reader.
    JsonReader fresh(c.doc);
    // Skipping after the measurement must match a fresh reader exactly, which shows that
    // measure_array consumed nothing.
    const JsonStatus skipped = reader.skip_value();
    const JsonStatus want = fresh.skip_value();
    EXPECT_EQ(skipped.has_value(), want.has_value()) << c.doc;
    if (!want) {
      EXPECT_EQ(skipped.error().text(), want.error().text()) << c.doc;
    }
  }
  // A pulled document is looked over as far as it is at hand: an array that runs past that is
  // told by the elements seen whole, and still skips whole.
  const std::string long_list = "[" + std::string(20, ' ') + "10, 20, 30, 40]";
  struct Pulled {
    std::size_t piece;
    JsonReader::ArrayExtent want;
  };
  for (const Pulled p : {Pulled{4096, {4, 36, true}}, Pulled{33, {3, 31, false}}, Pulled{22, {1, 22, false}}}) {
    JsonReader reader = pulled(long_list, p.piece);
    ASSERT_EQ(reader.peek(), JsonPeek::Array);
    const JsonReader::ArrayExtent extent = reader.measure_array();
    EXPECT_EQ(extent.elements, p.want.elements) << p.piece;
    EXPECT_EQ(extent.bytes, p.want.bytes) << p.piece;
    EXPECT_EQ(extent.whole, p.want.whole) << p.piece;
    // Even a partial measurement leaves the reader able to skip the whole array and then finish
    // cleanly.
    EXPECT_TRUE(reader.skip_value()) << p.piece;
    EXPECT_TRUE(reader.finish()) << p.piece;
  }
  // A long list read from a pulled document is reserved from what was seen: it never grows.
  std::string items = "{\"name\":\"a\",\"count\":1,\"items\":[";
  constexpr std::size_t kItems = 300'000;
  // i % 1000 keeps the numbers short, so the document is a little over a megabyte for 300,000
  // elements.
  for (std::size_t i = 0; i < kItems; ++i) items += (i ? "," : "") + std::to_string(i % 1000);
  items += "]}";
  JsonReader reader = pulled(items, 1 << 20);
  auto sample = read_json_record(reader, kSample);
  ASSERT_TRUE(sample) << sample.error().text();
  EXPECT_EQ(sample->items.size(), kItems);
  // The bound allows 30% slack over the element count.
  EXPECT_LE(sample->items.capacity(), kItems * 13 / 10);
}

TEST(JsonValue, ObjectsKeepOrderAndTheLastRepeatWins) {
  // All three members are kept in document order, so the repeated "b" occupies positions 0 and 2.
  // find returns the later value, false.
  auto value = parse_json_value(" {\"b\": true, \"a\": [null, 1.5, \"x\"], \"b\": false}\r\n");
  ASSERT_TRUE(value) << value.error().text();
  ASSERT_NE(value->as_object(), nullptr);
  ASSERT_EQ(value->as_object()->size(), 3u);
  EXPECT_EQ(value->as_object()->at(1).key, "a");
  EXPECT_EQ(value->find("b")->as_bool(), false);
  const JsonValue::Array* items = value->find("a")->as_array();
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(items->at(0).is_null());
  EXPECT_EQ(items->at(1).as_double(), 1.5);
  // A fractional number is not offered as an unsigned integer.
  EXPECT_EQ(items->at(1).as_u64(), std::nullopt);
  EXPECT_EQ(value->find("missing"), nullptr);
  // find on a non-object yields nullptr instead of failing.
  EXPECT_EQ(parse_json_value("[1]")->find("a"), nullptr);
}

TEST(JsonRecord, ObjectAndArrayFormsReadTheSameRecord) {
  const Sample want{"n\xC3\xA9", 5, "hi", {1, 2}};
  // The object form accepts keys in any order and skips unknown members with nested content. The
  // array form binds by position, and white space around its tokens is ignored.
  const std::string_view docs[] = {
      R"({"name":"n\u00e9","count":5,"note":"hi","items":[1,2]})",
      R"({"items":[1,2],"note":"hi","count":5,"name":"n\u00e9","other":{"deep":[1,{"x":null}]}})",
      R"(["n\u00e9",5,"hi",[1,2]])",
      " \t\r\n[\"n\xC3\xA9\" , 5 , \"hi\" , [ 1 , 2 ] ] \n\n",
  };
  for (std::string_view doc : docs) {
    auto got = read_json_document(bytes(doc), kSample);
    ASSERT_TRUE(got) << doc << ": " << got.error().text();
    EXPECT_EQ(*got, want) << doc;
  }
  // Absent optional and defaulted fields.
  auto minimal = read_json_document(bytes(R"({"count":1,"name":"a"})"), kSample);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (Sample{"a", 1, std::nullopt, {}}));
  // The array form may stop after the note. A null note reads as nullopt, and the missing items
  // default to empty.
  auto null_note = read_json_document(bytes(R"(["a",1,null])"), kSample);
  ASSERT_TRUE(null_note) << null_note.error().text();
  EXPECT_EQ(*null_note, (Sample{"a", 1, std::nullopt, {}}));
}

TEST(JsonRecord, RecordRulesGiveTheirMessages) {
  struct Case {
    std::string_view doc;
    std::string_view want;
  };
  // Errors point just past the token that broke the rule. For example, "{}" reports the missing
  // name at column 2, after the closing brace. A duplicate key is reported as soon as the repeated
  // key is read, at column 18, before its value is looked at, which is why "count":x gives
  // "duplicate field" rather than a syntax error. Key matching is case-sensitive. An integer
  // written as 1e3 is reported as the float `1000.0`, and 4294967296 exceeds u32.
  const Case cases[] = {
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":"a"})", "missing field `count` at line 1 column 12"},
      {R"({"Name":"a","count":1})", "missing field `name` at line 1 column 22"},
      {R"({"name":"a","name":"a","count":1})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":null,"name":"a"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"count":1,"name":"a","count":x})", "duplicate field `count` at line 1 column 29"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 4 elements at line 1 column 5"},
      {R"(["a",1])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
      {R"(["a",1,null,[],5])", "trailing characters at line 1 column 16"},
      {R"(["a",1,null,[],])", "trailing comma at line 1 column 16"},
      {R"(["a",1,null,[] 5])", "trailing characters at line 1 column 16"},
      {R"(["a",1,null,[])", "EOF while parsing a list at line 1 column 14"},
      {R"(null)", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"("x\"y\\z\u0001")", R"(invalid type: string "x\"y\\z\u0001", expected struct Sample at line 1 column 15)"},
      {R"(12)", "invalid type: integer `12`, expected struct Sample at line 1 column 2"},
      {R"(-1.5)", "invalid type: floating point `-1.5`, expected struct Sample at line 1 column 4"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {R"({"name":"a","count":"12"})", R"(invalid type: string "12", expected u64 at line 1 column 24)"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
      {R"({"name":"a","count":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 40"},
      {R"({"name":"a","count":[1]})", "invalid type: sequence, expected u64 at line 1 column 21"},
      {R"({"name":{},"count":1})", "invalid type: map, expected a string at line 1 column 9"},
      {R"({"name":"a","count":1,"items":null})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"name":"a","count":1,"items":[4294967296]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sample_error(c.doc), c.want) << "document: " << c.doc;
  }
}

TEST(JsonRecord, UnknownKeysAreSkippedAsWellFormedJsonOnly) {
  struct Case {
    std::string_view extra;  // the unknown member's value
    std::string_view want;
  };
  // Values under unknown keys are checked for syntax only. Lone surrogates, invalid UTF-8 and
  // out-of-range numbers pass, while structural and escape errors are reported with their
  // position.
  const Case cases[] = {
      // Strings of skipped values are not checked as text, numbers not for range.
      {R"(["\ud800", "\udc00x", 1e999, -0, {"a": [true, false, null]}])", "ok"},
      {"\"\xFF\xFE\"", "ok"},
      {"{\"\xC0\":\"\xED\xA0\x80\"}", "ok"},
      {R"([[[[{}]]], [], {"": []}])", "ok"},
      {R"([1,])", "trailing comma at line 1 column 11"},
      {R"({"k" 1})", "expected `:` at line 1 column 13"},
      {R"({"k":1,})", "trailing comma at line 1 column 15"},
      {R"({"k":1 "j":2})", "expected `,` or `}` at line 1 column 15"},
      {R"({7:1})", "key must be a string at line 1 column 9"},
      {R"([1})", "expected `,` or `]` at line 1 column 10"},
      {R"("\q")", "invalid escape at line 1 column 10"},
      {R"("\u00zz")", "invalid escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
      {R"(01)", "invalid number at line 1 column 9"},
      {R"(nulL)", "expected ident at line 1 column 11"},
      {R"(})", "expected value at line 1 column 8"},
  };
  for (const Case& c : cases) {
    // The prefix {"zz": is 7 bytes, so the unknown value starts at column 8. For example, the ']'
    // of [1,] lands at column 11.
    const std::string doc = "{\"zz\": " + std::string(c.extra) + ", \"name\":\"a\",\"count\":1}";
    EXPECT_EQ(sample_error(doc), c.want) << "document: " << doc;
  }
  // Open containers at the end of the input.
  EXPECT_EQ(sample_error(R"({"zz": [{"a": [1)"), "EOF while parsing a list at line 1 column 16");
  EXPECT_EQ(sample_error(R"({"zz": [{"a": 1)"), "EOF while parsing an object at line 1 column 15");
}

TEST(JsonRecord, DeepValuesUnderUnknownKeysCostNoStack) {
  constexpr int kDepth = 100'000;
  std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string doc = "{\"deep\":" + deep + ",\"name\":\"a\",\"count\":1}";
  // The nesting is far past the limit of 128 that applies to values read, yet the document reads.
  // The limit does not apply to values that are skipped.
  auto got = read_json_document(bytes(doc), kSample);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->count, 1u);

  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += "{\"k\":";
  objects += "1";
  for (int i = 0; i < kDepth; ++i) objects += "}";
  EXPECT_EQ(sample_error("{\"deep\":" + objects + ",\"name\":\"a\",\"count\":1}"), "ok");

  // Still checked to the end: one missing bracket deep inside is reported.
  deep.pop_back();
  EXPECT_EQ(sample_error("{\"deep\":" + deep + ",\"name\":\"a\",\"count\":1}"),
            "expected `,` or `]` at line 1 column " + std::to_string(8 + 2 * kDepth - 1 + 8));
}

TEST(JsonRecord, DeepMixedValuesUnderUnknownKeysCloseWithTheirOwnBracket) {
  // Arrays and objects by turns, deeper than the skip keeps in one word.
  constexpr int kDepth = 200;
  std::string open;
  std::string close;
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 0) {
      open += "[";
      close = "]" + close;
    } else {
      open += "{\"k\":";
      close = "}" + close;
    }
  }
  EXPECT_EQ(sample_error("{\"deep\":" + open + "1" + close + ",\"name\":\"a\",\"count\":1}"), "ok");
  // The wrong bracket at any depth is found: an array closed where its object should be.
  for (const int at : {1, 63, 64, 65, 150}) {
    std::string wrong = close;
    const std::size_t object_close = wrong.find('}', static_cast<std::size_t>(at));
    wrong[object_close] = ']';
    const std::string doc = "{\"deep\":" + open + "1" + wrong + ",\"name\":\"a\",\"count\":1}";
    // Column = 8 for the prefix + the opener text + 1 for the "1" + the zero-based index of the
    // changed byte + 1. The error is the object's, because that closer should have been '}'.
    EXPECT_EQ(sample_error(doc),
              "expected `,` or `}` at line 1 column " + std::to_string(8 + open.size() + 1 + object_close + 1))
        << "at " << at;
  }
}

TEST(JsonWriter, CompactAndPrettyForms) {
  JsonWriter compact;
  compact.begin_object().key("a").uint(1).key("b").begin_array().string("x").null().boolean(true).end_array();
  compact.key("c").begin_object().end_object().key("d").begin_array().end_array().key("e").integer(-5).end_object();
  // Compact output has no white space at all between tokens.
  EXPECT_EQ(compact.take(), R"({"a":1,"b":["x",null,true],"c":{},"d":[],"e":-5})");

  JsonWriter pretty(JsonWriter::Style::Pretty);
  pretty.begin_object().key("a").uint(1).key("b").begin_array().string("x").begin_object().key("k").null();
  pretty.end_object().end_array().key("c").begin_object().end_object().key("d").begin_array().end_array();
  pretty.end_object();
  // Pretty output indents two spaces per level and writes ": " after keys. Empty containers stay
  // on one line as {} and [], even at the top level.
  EXPECT_EQ(pretty.take(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": []\n"
            "}");

  JsonWriter empty(JsonWriter::Style::Pretty);
  empty.begin_array().end_array();
  EXPECT_EQ(empty.take(), "[]");
}

TEST(JsonWriter, EscapesOnlyQuoteReverseSolidusAndControls) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"\x7F \xC3\xA9 \xE2\x80\x94", "\"\x7F \xC3\xA9 \xE2\x80\x94\""},
      {"C:\\Games\\Client", R"("C:\\Games\\Client")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.want);
    // What is written reads back to the same text.
    auto back = parse_json_value(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(*back->as_string(), c.text);
  }
}

TEST(JsonWriter, NumbersAreShortestAndReadBack) {
  // from_chars gives the exact double for a literal, so each case states precisely which double
  // the expected text must reproduce. Its status is not checked.
  auto parse = [](std::string_view text) {
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
  };
  struct Case {
    double value;
    std::string_view want;
  };
  // Integral values keep a trailing ".0", and 1e21 and 1.5e-7 switch to exponent form. 2^64 as a
  // double is written with all its digits. Infinity is written as null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {parse("33.33333333333333"), "33.33333333333333"},
      {100.0 / 3.0, "33.333333333333336"},
      {parse("28.999999999999996"), "28.999999999999996"},
      {0.1, "0.1"},
      {1e21, "1e21"},
      {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"},
      {1.8446744073709552e19, "18446744073709551616.0"},
      {INFINITY, "null"},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.number(c.value);
    const std::string out = w.take();
    EXPECT_EQ(out, c.want);
    // Non-finite values are skipped, because the null written for them does not read back as a
    // double.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse_json_value(out)->as_double(), c.value) << out;
    }
  }
}

}  // namespace
}  // namespace orvane
