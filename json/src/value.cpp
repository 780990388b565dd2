/*
 * Builds a JsonValue tree from a JsonReader by recursive descent and turns values into accessors
 * and error descriptions. read_value dispatches on the peeked kind, calling itself for each array
 * element and object member, so nesting is bounded by the reader's depth limit. parse_json_value
 * reads one value from bytes held whole and then requires that only white space follows. The
 * accessors return nullopt on a kind mismatch, with integer kinds widened where the value fits.
 */
#include "orvane/json/value.hpp"

#include <limits>

#include "orvane/json/writer.hpp"

namespace orvane {

namespace {

JsonResult<JsonValue> read_value(JsonReader& reader) {
  switch (reader.peek()) {
    case JsonPeek::Null: {
      // peek already saw null, so the bool result is dropped; an error such as "nul" still passes
      // up.
      ORVANE_TRY(reader.read_null_if_present());
      return JsonValue();
    }
    case JsonPeek::Bool: {
      ORVANE_ASSIGN_OR_RETURN(const bool b, reader.read_bool());
      return JsonValue(b);
    }
    case JsonPeek::Number: {
      ORVANE_ASSIGN_OR_RETURN(const JsonReader::Number n, reader.read_number());
      return JsonValue(n);
    }
    case JsonPeek::String: {
      ORVANE_ASSIGN_OR_RETURN(std::string s, reader.read_string());
      return JsonValue(std::move(s));
    }
    case JsonPeek::Array: {
      ORVANE_TRY(reader.begin_array());
      JsonValue::Array items;
      for (;;) {
        // next_element consumes the commas and the closing bracket.
        ORVANE_ASSIGN_OR_RETURN(const bool more, reader.next_element());
        if (!more) return JsonValue(std::move(items));
        ORVANE_ASSIGN_OR_RETURN(JsonValue item, read_value(reader));
        items.push_back(std::move(item));
      }
    }
    case JsonPeek::Object: {
      ORVANE_TRY(reader.begin_object());
      // Members keep document order and duplicate keys are all kept.
      JsonValue::Object members;
      for (;;) {
        ORVANE_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
        if (!key) return JsonValue(std::move(members));
        ORVANE_TRY(reader.read_colon());
        ORVANE_ASSIGN_OR_RETURN(JsonValue value, read_value(reader));
        members.push_back(JsonMember{std::move(*key), std::move(value)});
      }
    }
    case JsonPeek::End:
    // These reach invalid_type, which reports EOF or "expected value".
    case JsonPeek::Other: break;
  }
  return std::unexpected(reader.invalid_type("any valid JSON value"));
}

}  // namespace

// Does not call finish, so the reader stays just past the value and can go on.
JsonResult<JsonValue> read_json_value(JsonReader& reader) { return read_value(reader); }

JsonResult<JsonValue> parse_json_value(std::span<const std::uint8_t> bytes) {
  JsonReader reader(bytes);
  ORVANE_ASSIGN_OR_RETURN(JsonValue value, read_value(reader));
  // Rejects anything but white space after the value, e.g. "1 2".
  ORVANE_TRY(reader.finish());
  return value;
}

JsonResult<JsonValue> parse_json_value(std::string_view text) {
  return parse_json_value(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<bool> JsonValue::as_bool() const {
  if (const bool* b = std::get_if<bool>(&value_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> JsonValue::as_u64() const {
  // Only values stored unsigned qualify; a negative integer does not.
  if (const auto* u = std::get_if<std::uint64_t>(&value_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::as_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  // Non-negative integers are stored unsigned, so those up to the int64_t maximum convert.
  if (const auto* u = std::get_if<std::uint64_t>(&value_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
  }
  return std::nullopt;
}

std::optional<double> JsonValue::as_double() const {
  if (const auto* f = std::get_if<double>(&value_)) return *f;
  // Integers above 2^53 may round, e.g. 9007199254740993 becomes 9007199254740992.
  if (const auto* u = std::get_if<std::uint64_t>(&value_)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  return std::nullopt;
}

// A linear search from the back, so the last of duplicate keys wins.
const JsonValue* JsonValue::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

// Each number kind maps to its own alternative, so the reader's unsigned, signed and float split
// survives in the value.
JsonValue::JsonValue(const JsonReader::Number& n) {
  switch (n.kind) {
    case JsonReader::Number::Kind::Unsigned: value_ = n.u; break;
    case JsonReader::Number::Kind::Signed: value_ = n.i; break;
    case JsonReader::Number::Kind::Float: value_ = n.f; break;
  }
}

std::string describe_json_value(const JsonValue& value) {
  std::string out;
  switch (value.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Unsigned: return "integer `" + std::to_string(*value.as_u64()) + "`";
    case JsonValue::Kind::Signed: return "integer `" + std::to_string(*value.as_i64()) + "`";
    case JsonValue::Kind::Float:
      out = "floating point `";
      // The float is shown as append_json_number writes it.
      append_json_number(out, *value.as_double());
      out += "`";
      return out;
    case JsonValue::Kind::String:
      out = "string ";
      // The string is shown as append_json_string writes it.
      append_json_string(out, *value.as_string());
      return out;
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  return out;
}

// Example: "invalid type: boolean `true`, expected a map".
std::string invalid_type_text(const JsonValue& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

}  // namespace orvane
