#pragma once
// A generic JSON value, for documents read leniently key by key, and how messages name a value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/json/error.hpp"
#include "orvane/json/reader.hpp"

namespace orvane {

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
  // A number as the reader read it, of the same kind.
  explicit JsonValue(const JsonReader::Number& n);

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

// How the reader's messages name a value: "null", "boolean `true`", "integer `-5`",
// "floating point `1.5`" (as append_json_number writes it), "string " and the text as
// append_json_string writes it, "sequence", "map".
[[nodiscard]] std::string describe_json_value(const JsonValue& value);
// "invalid type: F, expected E", F as describe_json_value names `found`.
[[nodiscard]] std::string invalid_type_text(const JsonValue& found, std::string_view expected);

// One value at the reader's position; strings checked as UTF-8; the reader's nesting limit.
[[nodiscard]] JsonResult<JsonValue> read_json_value(JsonReader& reader);
// Exactly one value with only space, tab, CR and LF around it; strings checked as UTF-8;
// the same nesting limit as the reader.
[[nodiscard]] JsonResult<JsonValue> parse_json_value(std::span<const std::uint8_t> bytes);
[[nodiscard]] JsonResult<JsonValue> parse_json_value(std::string_view text);

}  // namespace orvane
