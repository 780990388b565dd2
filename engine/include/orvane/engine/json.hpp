#pragma once
// Strict JSON: a pull reader over borrowed bytes, a generic value for lenient readers, and a writer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/engine/error.hpp"

namespace orvane {

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

// Where a document read as it arrives comes from: each call places up to `buf.size()` bytes at
// the start of `buf` and gives their count, 0 at the end. A pull that fails answers 0 and keeps
// its failure for its owner, which the reader's error then stands for.
using JsonPull = std::function<std::size_t(std::span<std::uint8_t> buf)>;

// What the next value looks like, judged by its first byte.
enum class JsonPeek : std::uint8_t { End, Null, Bool, Number, String, Array, Object, Other };

// Reads one document strictly: bytes in memory without copying them (they must outlive the
// reader), or a document pulled piece by piece through a buffer of the reader's own, which is
// never held whole. Both read alike and fail alike.
// Every error carries " at line L column C": the line counts LF bytes from 1, the column counts
// the bytes consumed on that line (so it points just after the offending byte).
class JsonReader {
 public:
  // A 128th open array or object is refused with "recursion limit exceeded".
  static constexpr int kDepthLimit = 128;

  explicit JsonReader(std::span<const std::uint8_t> bytes) noexcept;
  explicit JsonReader(std::string_view text) noexcept;
  // The document `pull` gives, read as it arrives; `length_hint` is how long it says it is (0:
  // unknown), for sizing only.
  explicit JsonReader(JsonPull pull, std::uint64_t length_hint = 0);

  // Skips white space and tells what comes next, consuming nothing else.
  [[nodiscard]] JsonPeek peek();

  // An error with `message` at the current position.
  [[nodiscard]] JsonError error(std::string message) const;

  // Objects: begin_object consumes "{" (one level); next_key reads the next key (unescaped,
  // checked UTF-8) without its colon, or consumes "}" and gives nullopt; read_colon consumes ":".
  [[nodiscard]] JsonStatus begin_object();
  [[nodiscard]] JsonResult<std::optional<std::string>> next_key();
  [[nodiscard]] JsonStatus read_colon();

  // Arrays: begin_array consumes "[" (one level); next_element says whether an element follows,
  // or consumes "]" and gives false. end_array closes an array whose elements the caller will not
  // read: more elements are "trailing characters", a lone comma "trailing comma".
  [[nodiscard]] JsonStatus begin_array();
  [[nodiscard]] JsonResult<bool> next_element();
  [[nodiscard]] JsonStatus end_array();
  // The array here, looked over by a copy of the reader without checking what its elements
  // hold: how many elements and how many bytes of text. {0, 0} when it is no well-formed array.
  // Of a pulled document only what is at hand is looked over: an array that runs on past it gives
  // the elements seen whole and their bytes, with `whole` unset. This reader does not move.
  struct ArrayExtent {
    std::size_t elements = 0;
    std::size_t bytes = 0;
    bool whole = true;
  };
  [[nodiscard]] ArrayExtent measure_array() const;

  // Typed values; `expected` is the E of "invalid type: F, expected E" / "invalid value: ...".
  // Integers are plain decimal without fraction or exponent; anything else numeric is floating point.
  [[nodiscard]] JsonResult<std::string> read_string(std::string_view expected = "a string");
  // The same as a view of the reader's own copy, valid until the next call on the reader.
  [[nodiscard]] JsonResult<std::string_view> read_string_view(std::string_view expected = "a string");
  [[nodiscard]] JsonResult<std::uint64_t> read_u64(std::string_view expected = "u64");
  [[nodiscard]] JsonResult<std::uint32_t> read_u32(std::string_view expected = "u32");
  [[nodiscard]] JsonResult<std::int64_t> read_i64(std::string_view expected = "i64");
  [[nodiscard]] JsonResult<bool> read_bool(std::string_view expected = "a boolean");
  // Consumes a null and gives true, or gives false and leaves the value in place.
  [[nodiscard]] JsonResult<bool> read_null_if_present();

  // "invalid type: F, expected E" for the value here. A scalar is consumed to describe it
  // (its own syntax error wins); an array or object is named "sequence" / "map" in place.
  [[nodiscard]] JsonError invalid_type(std::string_view expected);

  // Skips one well-formed value of any depth: no UTF-8 or surrogate checks in its strings,
  // no range checks on its numbers, no depth count. Iterative, so depth costs no stack.
  [[nodiscard]] JsonStatus skip_value();

  // Only white space may follow: otherwise "trailing characters".
  [[nodiscard]] JsonStatus finish();
  // How many bytes of the document are still to be read; for a pulled one, what its length hint
  // leaves (0 without a hint).
  [[nodiscard]] std::size_t bytes_left() const;

  // For readers that build a generic value.
  struct Number {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
  };
  [[nodiscard]] JsonResult<Number> read_number();

 private:
  // True at the end of the document; pulls more first when the bytes at hand are used up.
  [[nodiscard]] bool at_end() { return pos_ >= bytes_.size() && !pull_more(); }
  // Pulls more of a pulled document after what is at hand, keeping what lies from the current
  // position on; false at its end.
  [[nodiscard]] bool pull_more();
  // Makes sure that the number starting here is at hand whole.
  void pull_number();
  void advance();
  void skip_white_space();
  [[nodiscard]] JsonError error_after_peek(std::string message);
  [[nodiscard]] JsonStatus enter_level();
  void leave_level() { --depth_; }
  [[nodiscard]] JsonStatus expect_ident(std::string_view rest);
  [[nodiscard]] JsonStatus scan_string(std::string* out, bool validate);
  [[nodiscard]] JsonStatus scan_escape(std::string* out, bool validate);
  [[nodiscard]] JsonResult<std::uint16_t> scan_hex4();
  [[nodiscard]] JsonResult<Number> scan_number(bool convert);
  [[nodiscard]] JsonError number_mismatch(const Number& n, std::string_view expected);

  std::span<const std::uint8_t> bytes_;  // the bytes at hand
  std::size_t pos_ = 0;                  // in bytes_
  std::uint64_t base_ = 0;               // where bytes_ starts in the document
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;         // in the document
  // A pulled document: where it comes from, and the buffer that holds what is at hand.
  JsonPull pull_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t length_hint_ = 0;
  bool pulled_all_ = true;
  std::string scratch_;  // what read_string_view gives
  int depth_ = 0;                           // open arrays and objects read through this API
  std::array<bool, kDepthLimit> first_{};  // per open level: no member read yet
};

// A parsed value, for documents read leniently key by key (the heal-state files).
class JsonValue;
struct JsonMember;

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;  // document order, repeats kept
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  // Defined below JsonMember: building the variant needs both element types complete.
  JsonValue() = default;
  explicit JsonValue(bool b);
  explicit JsonValue(std::uint64_t u);
  // Negative integers only: a non-negative integer is Unsigned.
  explicit JsonValue(std::int64_t i);
  explicit JsonValue(double f);
  explicit JsonValue(std::string s);
  explicit JsonValue(Array a);
  explicit JsonValue(Object o);

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(value_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
  // Each as_ accessor gives the value when it is of that kind, else nullopt or nullptr.
  [[nodiscard]] std::optional<bool> as_bool() const;
  // An integer in 0..2^64-1 (never a floating-point value).
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const;
  // An integer in -2^63..2^63-1 (never a floating-point value).
  [[nodiscard]] std::optional<std::int64_t> as_i64() const;
  // Any number, as floating point.
  [[nodiscard]] std::optional<double> as_double() const;
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&value_); }
  [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&value_); }
  // The member `key` of an object (the last one when repeated); nullptr otherwise.
  [[nodiscard]] const JsonValue* find(std::string_view key) const;

  bool operator==(const JsonValue&) const = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> value_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  bool operator==(const JsonMember&) const = default;
};

inline JsonValue::JsonValue(bool b) : value_(b) {}
inline JsonValue::JsonValue(std::uint64_t u) : value_(u) {}
inline JsonValue::JsonValue(std::int64_t i) : value_(i) {}
inline JsonValue::JsonValue(double f) : value_(f) {}
inline JsonValue::JsonValue(std::string s) : value_(std::move(s)) {}
inline JsonValue::JsonValue(Array a) : value_(std::move(a)) {}
inline JsonValue::JsonValue(Object o) : value_(std::move(o)) {}

// One value at the reader's position; strings checked as UTF-8; the reader's nesting limit.
[[nodiscard]] JsonResult<JsonValue> read_json_value(JsonReader& reader);
// Exactly one value with only space, tab, CR and LF around it; strings checked as UTF-8;
// the same nesting limit as the reader.
[[nodiscard]] JsonResult<JsonValue> parse_json_value(std::span<const std::uint8_t> bytes);
[[nodiscard]] JsonResult<JsonValue> parse_json_value(std::string_view text);

// Appends `text` as a JSON string: only '"', '\' and U+0000..U+001F escaped
// (\b \t \n \f \r, else \u00xx lowercase); everything else as its bytes.
void append_json_string(std::string& out, std::string_view text);
// `text` as a JSON string of its own, escaped as append_json_string does.
[[nodiscard]] inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}
// The shortest text that reads back to `value`, with ".0" on integral values; null if not finite.
void append_json_number(std::string& out, double value);

// Builds a document in memory. Pretty: two-space indent, ": " after keys, LF line ends, empty
// containers as "{}" / "[]", no final line feed. Compact: no white space at all.
// The caller keeps the calls well nested (a key before each object member).
// A counting writer takes the same calls and only adds up their bytes, so that a large
// document can be built into one buffer reserved at its exact size.
class JsonWriter {
 public:
  enum class Style : std::uint8_t { Compact, Pretty };
  explicit JsonWriter(Style style = Style::Compact) : style_(style) {}
  // A writer that only adds up the bytes its calls would write.
  [[nodiscard]] static JsonWriter counting(Style style);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // The bytes written, or counted, so far (since the last drop_text).
  [[nodiscard]] std::size_t size() const { return counting_ ? counted_ : out_.size(); }
  // The text written so far, and dropping it while keeping its room and the open containers: a
  // large document goes out piece by piece through one buffer.
  [[nodiscard]] std::string_view text() const { return out_; }
  void drop_text() { out_.clear(); }

  // Each call writes one token (strings as append_json_string, numbers as append_json_number)
  // and answers the writer, so calls chain.
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& uint(std::uint64_t value);
  JsonWriter& integer(std::int64_t value);
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();

  // The document; empty for a counting writer.
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void put(std::string_view text);
  void put_string(std::string_view text);
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line();

  Style style_;
  bool counting_ = false;
  std::size_t counted_ = 0;
  std::string out_;
  std::vector<bool> has_members_;  // one entry per open container
  bool after_key_ = false;
};

}  // namespace orvane
