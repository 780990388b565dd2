#pragma once
// Strict JSON read as a stream of tokens: a pull reader over borrowed bytes or pulled pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/error.hpp"

namespace orvane {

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
  // A number read in three steps: its syntax, then its value as an exact integer (nullopt when
  // it is none: -0, or beyond 64 bits) or as floating point.
  struct NumberText;
  [[nodiscard]] JsonResult<NumberText> scan_number_text();
  [[nodiscard]] JsonResult<std::int64_t> scan_exponent();
  [[nodiscard]] JsonStatus expect_digit();
  [[nodiscard]] std::optional<Number> exact_integer(const NumberText& text) const;
  [[nodiscard]] JsonResult<Number> float_number(const NumberText& text) const;
  // The power of ten of the first digit that is not zero; nullopt when all are zero.
  [[nodiscard]] std::optional<std::int64_t> leading_power(const NumberText& text) const;
  [[nodiscard]] JsonError number_mismatch(const Number& n, std::string_view expected);
  // skip_value's steps. skip_value_start skips a scalar or an empty container and gives true,
  // or opens a container, with an object's first key, and gives false; skip_to_next_member, after
  // a value, closes the containers it ends and consumes what leads to the next member (comma,
  // and an object's key and colon), giving false when none is left open.
  class OpenContainers;
  [[nodiscard]] JsonResult<bool> skip_value_start(OpenContainers& open);
  [[nodiscard]] JsonResult<bool> skip_container_start(OpenContainers& open, bool is_object);
  [[nodiscard]] JsonResult<bool> skip_to_next_member(OpenContainers& open);
  // At an object's key: the key, unchecked, and its colon.
  [[nodiscard]] JsonStatus skip_key();

  std::span<const std::uint8_t> bytes_;  // the bytes at hand
  std::size_t pos_ = 0;                  // in bytes_
  std::uint64_t base_ = 0;               // where bytes_ starts in the document
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;  // in the document
  // A pulled document: where it comes from, and the buffer that holds what is at hand.
  JsonPull pull_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t length_hint_ = 0;
  bool pulled_all_ = true;
  std::string scratch_;                    // what read_string_view gives
  int depth_ = 0;                          // open arrays and objects read through this API
  std::array<bool, kDepthLimit> first_{};  // per open level: no member read yet
};

}  // namespace orvane
