#pragma once
// JSON written: strings and numbers appended to a text, and a writer of whole documents.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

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
