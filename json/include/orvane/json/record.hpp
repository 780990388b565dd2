#pragma once
// Records read from JSON: each record is declared once as a table of its fields, and read in
// the object form (keys in any order) or the array form (fields in declaration order).
//
//   constexpr JsonRecord<Point, 2> kPoint{"struct Point", {{
//       json_field<&Point::x>("x"),
//       json_field<&Point::y>("y"),
//   }}};
//   JsonResult<Point> point = read_json_record(reader, kPoint);
//   JsonResult<Point> whole = read_json_document(bytes, kPoint);

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/reader.hpp"
#include "orvane/platform/memory.hpp"

namespace orvane {

// How a field may be absent. A missing field keeps its value in a value-initialized record.
//   Required:    the key must be in the object, the element in the array.
//   Defaulted:   the key may be left out, and so may the element at the end of the array.
//   KeyOptional: the key may be left out, but the array must hold the element (null allowed).
enum class JsonPresence : std::uint8_t { Required, Defaulted, KeyOptional };

template <class R>
struct JsonField {
  std::string_view name;
  JsonPresence presence = JsonPresence::Required;
  // Reads the field's value at the reader's position into the record.
  JsonStatus (*read)(JsonReader&, R&) = nullptr;
};

template <class R, std::size_t N>
struct JsonRecord {
  std::string_view description;  // "struct Point"
  std::array<JsonField<R>, N> fields;

  // What the array form must be: "struct Point with 2 elements".
  [[nodiscard]] std::string array_description() const {
    return std::string(description) + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
  }

  // The declaration index of the field named `key` (byte for byte), or N.
  [[nodiscard]] constexpr std::size_t field_index(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name == key) return i;
    }
    return N;
  }
};

// Plain values by the C++ type they are stored in. Records add their own overload
// `JsonStatus read_json_into(JsonReader&, Record&)` in namespace orvane.
[[nodiscard]] inline JsonStatus read_json_into(JsonReader& reader, std::string& out) {
  ORVANE_ASSIGN_OR_RETURN(out, reader.read_string());
  return {};
}
[[nodiscard]] inline JsonStatus read_json_into(JsonReader& reader, std::uint64_t& out) {
  ORVANE_ASSIGN_OR_RETURN(out, reader.read_u64());
  return {};
}
[[nodiscard]] inline JsonStatus read_json_into(JsonReader& reader, std::uint32_t& out) {
  ORVANE_ASSIGN_OR_RETURN(out, reader.read_u32());
  return {};
}
[[nodiscard]] inline JsonStatus read_json_into(JsonReader& reader, std::int64_t& out) {
  ORVANE_ASSIGN_OR_RETURN(out, reader.read_i64());
  return {};
}
[[nodiscard]] inline JsonStatus read_json_into(JsonReader& reader, bool& out) {
  ORVANE_ASSIGN_OR_RETURN(out, reader.read_bool());
  return {};
}

// Null means absent.
template <class T>
[[nodiscard]] JsonStatus read_json_into(JsonReader& reader, std::optional<T>& out) {
  ORVANE_ASSIGN_OR_RETURN(const bool is_null, reader.read_null_if_present());
  if (is_null) {
    out.reset();
    return {};
  }
  T value{};
  ORVANE_TRY(read_json_into(reader, value));
  out = std::move(value);
  return {};
}

// A JSON array of T; null and every other value are "invalid type: ..., expected a sequence".
template <class T>
[[nodiscard]] JsonStatus read_json_into(JsonReader& reader, std::vector<T>& out) {
  if (reader.peek() != JsonPeek::Array) return std::unexpected(reader.invalid_type("a sequence"));
  // Room for the whole list at once, so that a long one is not held twice while it grows; but
  // no more than a few times its text, so that a short document cannot claim a large block. A
  // list that runs on past what a pulled reader has at hand is judged by the part seen and what
  // the document has left, with a quarter more to spare.
  JsonReader::ArrayExtent extent = reader.measure_array();
  if (!extent.whole) {
    const std::size_t left = std::max(extent.bytes, reader.bytes_left());
    extent.elements = static_cast<std::size_t>(1.25 * static_cast<double>(extent.elements) * static_cast<double>(left) /
                                               static_cast<double>(extent.bytes));
    extent.bytes = left;
  }
  out.clear();
  if (extent.elements * sizeof(T) <= 4 * extent.bytes) {
    out.reserve(extent.elements);
    advise_dense_use(out.data(), out.capacity() * sizeof(T));
  }
  ORVANE_TRY(reader.begin_array());
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) return {};
    T value{};
    ORVANE_TRY(read_json_into(reader, value));
    out.push_back(std::move(value));
  }
}

namespace json_detail {
template <auto Member>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Record = R;
};
}  // namespace json_detail

// A field stored in `Member`, read by the overload of read_json_into for its type.
template <auto Member>
[[nodiscard]] constexpr JsonField<typename json_detail::MemberOf<Member>::Record> json_field(
    std::string_view name, JsonPresence presence = JsonPresence::Required) {
  using R = typename json_detail::MemberOf<Member>::Record;
  return {name, presence,
          [](JsonReader& reader, R& record) -> JsonStatus { return read_json_into(reader, record.*Member); }};
}

// One record at the reader's position. Object form: unknown keys skipped with their values, a
// known key twice is "duplicate field `k`" right after the key, the first required field not
// seen is "missing field `k`". Array form: a short array is "invalid length i, expected <array
// description>" with the first required field's position, a long one "trailing characters".
// Anything else is "invalid type: F, expected <description>".
template <class R, std::size_t N>
[[nodiscard]] JsonResult<R> read_json_record(JsonReader& reader, const JsonRecord<R, N>& spec) {
  R record{};
  const JsonPeek next = reader.peek();
  if (next == JsonPeek::Object) {
    ORVANE_TRY(reader.begin_object());
    std::array<bool, N> seen{};
    for (;;) {
      ORVANE_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
      if (!key) break;
      const std::size_t index = spec.field_index(*key);
      if (index < N && seen[index]) {
        return std::unexpected(reader.error("duplicate field `" + *key + "`"));
      }
      ORVANE_TRY(reader.read_colon());
      if (index == N) {
        ORVANE_TRY(reader.skip_value());
        continue;
      }
      seen[index] = true;
      ORVANE_TRY(spec.fields[index].read(reader, record));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && spec.fields[i].presence == JsonPresence::Required) {
        return std::unexpected(reader.error("missing field `" + std::string(spec.fields[i].name) + "`"));
      }
    }
    return record;
  }
  if (next == JsonPeek::Array) {
    ORVANE_TRY(reader.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      ORVANE_ASSIGN_OR_RETURN(const bool more, reader.next_element());
      if (!more) {
        for (std::size_t j = i; j < N; ++j) {
          if (spec.fields[j].presence != JsonPresence::Defaulted) {
            return std::unexpected(
                reader.error("invalid length " + std::to_string(j) + ", expected " + spec.array_description()));
          }
        }
        return record;
      }
      ORVANE_TRY(spec.fields[i].read(reader, record));
    }
    ORVANE_TRY(reader.end_array());
    return record;
  }
  return std::unexpected(reader.invalid_type(spec.description));
}

// One whole document holding one record, with only white space after it.
template <class R, std::size_t N>
[[nodiscard]] JsonResult<R> read_json_document(std::span<const std::uint8_t> bytes, const JsonRecord<R, N>& spec) {
  JsonReader reader(bytes);
  ORVANE_ASSIGN_OR_RETURN(R record, read_json_record(reader, spec));
  ORVANE_TRY(reader.finish());
  return record;
}

}  // namespace orvane
