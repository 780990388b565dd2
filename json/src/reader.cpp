/*
 * A pull-style JSON reader that walks bytes held in memory or pulled in chunks through a callback,
 * keeping line and column for error messages. Callers peek at the kind of the next token, then use
 * begin_object, next_key and read_colon or begin_array and next_element, with scalar reads or
 * skip_value in between; first_ holds, per open level, whether a comma is still unexpected. Pulled
 * input lives in buffer_, and base_ counts the bytes already dropped from its front, so
 * line_start_ and error columns stay absolute across pulls. skip_value walks nested values with a
 * heap-backed stack instead of recursion, and numbers are scanned into a NumberText before being
 * converted exactly as 64-bit integers when they fit, else through from_chars.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "orvane/platform/utf8.hpp"
#include "text.hpp"

namespace orvane {

namespace {

// Shared text for a byte below 0x20 met inside a string.
constexpr std::string_view kControlInString = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// What a pulled document holds at hand: a whole piece of it, and more when a token needs it.
constexpr std::size_t kPullSize = 256 * 1024;

// Where the run [start, end) stops holding whole UTF-8 characters: before a lead byte near its
// end whose character runs past it, else at its end.
std::size_t whole_characters_end(const std::uint8_t* data, std::size_t start, std::size_t end) {
  // Looks back at most three bytes and never before `start`. Example: a run ending E2 82 sees the
  // continuation 0x82, then the lead 0xE2 of a 3-byte character with only 2 bytes present, so it
  // returns end - 2; a run ending C3 A9 is whole and keeps its end.
  for (std::size_t back = 1; back <= 3 && back <= end - start; ++back) {
    const std::uint8_t b = data[end - back];
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A byte of 0xF8 or above is no valid lead, so it is left in the run rather than held back for
    // more input.
    return length > back && b < 0xF8 ? end - back : end;
  }
  // Three continuation bytes in a row give no lead to judge by, so the run is kept whole.
  return end;
}

// -1 marks a byte that is not a hex digit; scan_hex4 turns it into an "invalid escape" error.
int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

// An in-memory reader leaves pull_ empty, which bytes_left and measure_array take to mean the
// whole document is at hand.
JsonReader::JsonReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

// The reader only views the text, so the caller must keep it alive while reading.
JsonReader::JsonReader(std::string_view text) noexcept
    : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

JsonReader::JsonReader(JsonPull pull, std::uint64_t length_hint)
    : pull_(std::move(pull)), buffer_(kPullSize), length_hint_(length_hint), pulled_all_(false) {
  // Nothing is at hand yet, so the first skip_white_space finds pos_ at the end and pulls.
  bytes_ = std::span<const std::uint8_t>(buffer_.data(), 0);
}

// Shifting the unread tail to the front moves every index into bytes_ back by the old pos_;
// callers holding such an index must subtract it. Once a pull returns nothing, pulled_all_ stays
// set and pull_ is not called again.
bool JsonReader::pull_more() {
  if (pulled_all_) return false;
  // What lies from the current position on is kept at the front; the rest of the room is filled.
  const std::size_t keep = bytes_.size() - pos_;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    base_ += pos_;
    pos_ = 0;
  }
  // With nothing consumed and the tail filling the buffer there is no room to pull into, so a
  // token longer than the buffer doubles it, e.g. 256 KiB to 512 KiB.
  if (keep == buffer_.size()) buffer_.resize(2 * buffer_.size());
  // Clamped to the room offered, in case the callback reports more than it was given.
  const std::size_t got = std::min(pull_(std::span<std::uint8_t>(buffer_).subspan(keep)), buffer_.size() - keep);
  bytes_ = std::span<const std::uint8_t>(buffer_.data(), keep + got);
  if (got == 0) pulled_all_ = true;
  return got > 0;
}

// Makes sure a whole number is at hand: it scans bytes that may belong to a number and, if that
// scan runs to the end of what is at hand, pulls and rescans from where it stopped, until a
// non-number byte is seen or input ends.
void JsonReader::pull_number() {
  const auto in_number = [](std::uint8_t b) {
    return is_digit(b) || b == '-' || b == '+' || b == '.' || b == 'e' || b == 'E';
  };
  for (std::size_t end = pos_;;) {
    while (end < bytes_.size() && in_number(bytes_[end])) ++end;
    if (end < bytes_.size()) return;
    // Example: pos_ 100 and end 256 become end 156, because pull_more moves the byte at pos_ to
    // index 0.
    end -= pos_;  // pulling moves what is kept to the front
    if (!pull_more()) return;
  }
}

// For memory input this is exact. For pulled input it is an estimate from length_hint_, clamped to
// 0 once the absolute offset passes the hint, e.g. a hint of 1000 at offset 1200 gives 0.
std::size_t JsonReader::bytes_left() const {
  const std::uint64_t at = base_ + pos_;
  if (!pull_) return static_cast<std::size_t>(bytes_.size() - pos_);
  return static_cast<std::size_t>(length_hint_ > at ? length_hint_ - at : 0);
}

// The single-byte step that keeps the line count; line_start_ becomes the absolute offset of the
// byte after the line feed.
void JsonReader::advance() {
  if (bytes_[pos_] == '\n') {
    ++line_;
    line_start_ = base_ + pos_ + 1;
  }
  ++pos_;
}

// Only space, tab, carriage return and line feed count as white space. Local copies keep the loop
// tight, and it pulls again whenever the white space runs to the end of what is at hand. At the
// end of input it leaves pos_ equal to the size.
void JsonReader::skip_white_space() {
  // Most tokens follow the one before directly.
  if (pos_ < bytes_.size() && bytes_[pos_] > ' ') return;
  do {
    const std::uint8_t* data = bytes_.data();
    const std::size_t size = bytes_.size();
    std::size_t pos = pos_;
    while (pos < size) {
      const std::uint8_t b = data[pos];
      if (b == ' ' || b == '\t' || b == '\r') {
        ++pos;
      } else if (b == '\n') {
        ++pos;
        ++line_;
        line_start_ = base_ + pos;
      } else {
        break;
      }
    }
    pos_ = pos;
  } while (pos_ >= bytes_.size() && pull_more());
}

JsonError JsonReader::error(std::string message) const {
  // The column is a byte count from the start of the line, not a character count.
  return JsonError{std::move(message), line_, base_ + pos_ - line_start_};
}

// Stepping over the offending byte first makes the column count that byte, e.g. a bad first byte
// on a line reports column 1. At the end there is nothing to step over.
JsonError JsonReader::error_after_peek(std::string message) {
  if (!at_end()) advance();
  return error(std::move(message));
}

// Classifies by the first byte only and consumes nothing; 'n' does not prove "null", which
// expect_ident checks later.
JsonPeek JsonReader::peek() {
  skip_white_space();
  if (at_end()) return JsonPeek::End;
  switch (bytes_[pos_]) {
    case 'n': return JsonPeek::Null;
    case 't':
    case 'f': return JsonPeek::Bool;
    case '"': return JsonPeek::String;
    case '[': return JsonPeek::Array;
    case '{': return JsonPeek::Object;
    case '-': return JsonPeek::Number;
    default: return is_digit(bytes_[pos_]) ? JsonPeek::Number : JsonPeek::Other;
  }
}

// The limit is checked before depth_ grows, so a failure leaves depth_ as it was, though the
// opening bracket is already consumed. Setting first_ tells the next call at this level that no
// comma comes before the first member.
JsonStatus JsonReader::enter_level() {
  if (depth_ + 1 >= kDepthLimit) return std::unexpected(error("recursion limit exceeded"));
  ++depth_;
  first_[static_cast<std::size_t>(depth_)] = true;
  return {};
}

// --- Objects and arrays -----------------------------------------------------------------------

JsonStatus JsonReader::begin_object() {
  // On a mismatch invalid_type consumes the value it found so it can describe it.
  if (peek() != JsonPeek::Object) return std::unexpected(invalid_type("a map"));
  advance();
  return enter_level();
}

// An empty optional means the closing brace was consumed and the level left. Otherwise the key is
// returned and the caller must call read_colon and then read or skip the value before asking
// again. `{"a":1,}` fails as a trailing comma, and `{,` fails because the key is not a string.
JsonResult<std::optional<std::string>> JsonReader::next_key() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  // A reference into first_, taken at the current depth before any level change.
  bool& first = first_[static_cast<std::size_t>(depth_)];
  std::uint8_t b = bytes_[pos_];
  if (b == '}') {
    advance();
    leave_level();
    return std::optional<std::string>{};
  }
  if (!first) {
    if (b != ',') return std::unexpected(error_after_peek("expected `,` or `}`"));
    advance();
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    b = bytes_[pos_];
    if (b == '}') return std::unexpected(error_after_peek("trailing comma"));
  }
  first = false;
  if (b != '"') return std::unexpected(error_after_peek("key must be a string"));
  std::string key;
  // Keys are always decoded and checked as UTF-8.
  ORVANE_TRY(scan_string(&key, true));
  return std::optional<std::string>(std::move(key));
}

JsonStatus JsonReader::read_colon() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing an object"));
  if (bytes_[pos_] != ':') return std::unexpected(error_after_peek("expected `:`"));
  advance();
  return {};
}

JsonStatus JsonReader::begin_array() {
  if (peek() != JsonPeek::Array) return std::unexpected(invalid_type("a sequence"));
  advance();
  return enter_level();
}

// true means a value follows and the caller must read or skip it before the next call; false means
// the ']' was consumed and the level left.
JsonResult<bool> JsonReader::next_element() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a list"));
  bool& first = first_[static_cast<std::size_t>(depth_)];
  if (bytes_[pos_] == ']') {
    advance();
    leave_level();
    return false;
  }
  if (!first) {
    if (bytes_[pos_] != ',') return std::unexpected(error_after_peek("expected `,` or `]`"));
    advance();
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (bytes_[pos_] == ']') return std::unexpected(error_after_peek("trailing comma"));
  }
  first = false;
  return true;
}

// Counts elements without moving this reader. For memory input it works on a copy of *this; for
// pulled input on a fresh in-memory reader over the bytes at hand, so it never pulls. Sizes are
// bytes from the '['. Example: "[1, 2]" gives 2 elements and size 6.
JsonReader::ArrayExtent JsonReader::measure_array() const {
  // A pulled document is looked over as far as it is at hand: an array that runs on past that
  // is told by the elements seen whole.
  JsonReader probe = pull_ ? JsonReader(bytes_.subspan(pos_)) : *this;
  const bool whole = !pull_ || pulled_all_;
  if (probe.peek() != JsonPeek::Array) return {};
  const std::size_t start = probe.pos_;
  if (!probe.begin_array()) return {};
  std::size_t seen_end = probe.pos_;
  for (std::size_t elements = 0;; ++elements) {
    const auto more = probe.next_element();
    if (!more || (*more && !probe.skip_value())) {
      // In a whole document a failure means malformed input, so nothing is reported; with no
      // element seen whole, nothing is known.
      if (whole || elements == 0) return {};
      // The size reaches the end of the last element seen whole, and false marks the count as
      // partial.
      return {elements, seen_end - start, false};
    }
    if (!*more) return {elements, probe.pos_ - start};
    seen_end = probe.pos_;
  }
}

// Closes an array where the caller expects no more elements. A ',' followed by ']' is reported as
// a trailing comma; any other ',' or byte is reported as trailing characters.
JsonStatus JsonReader::end_array() {
  skip_white_space();
  if (at_end()) return std::unexpected(error("EOF while parsing a list"));
  if (bytes_[pos_] == ']') {
    advance();
    leave_level();
    return {};
  }
  if (bytes_[pos_] == ',') {
    advance();
    skip_white_space();
    if (!at_end() && bytes_[pos_] == ']') return std::unexpected(error_after_peek("trailing comma"));
  }
  return std::unexpected(error_after_peek("trailing characters"));
}

// After the top-level value only white space may remain, e.g. "1 2" fails at the 2.
JsonStatus JsonReader::finish() {
  skip_white_space();
  if (!at_end()) return std::unexpected(error_after_peek("trailing characters"));
  return {};
}

// --- Scalars ------------------------------------------------------------------------------------

JsonStatus JsonReader::expect_ident(std::string_view word) {
  // The first byte was peeked already.
  advance();
  // Starts at 1 because the caller's peek already matched word[0]. Each byte is consumed before
  // the compare, so the column counts the wrong byte. "nullx" passes here; the following token
  // check meets the 'x'.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    const std::uint8_t b = bytes_[pos_];
    advance();
    if (b != static_cast<std::uint8_t>(word[i])) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Builds the value most significant digit first, e.g. "00e9" gives 0xE9; both letter cases are
// accepted.
JsonResult<std::uint16_t> JsonReader::scan_hex4() {
  std::uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return std::unexpected(error("EOF while parsing a string"));
    const int digit = hex_value(bytes_[pos_]);
    advance();
    if (digit < 0) return std::unexpected(error("invalid escape"));
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

// At the byte after a reverse solidus.
JsonStatus JsonReader::scan_escape(std::string* out, bool validate) {
  if (at_end()) return std::unexpected(error("EOF while parsing a string"));
  const std::uint8_t b = bytes_[pos_];
  advance();
  char plain = 0;
  switch (b) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  if (b != 'u') {
    if (out) out->push_back(plain);
    return {};
  }
  ORVANE_ASSIGN_OR_RETURN(const std::uint16_t unit, scan_hex4());
  if (!validate) return {};
  std::uint32_t cp = unit;
  // A unit from DC00 to DFFF cannot start a pair.
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return std::unexpected(error("lone leading surrogate in hex escape"));
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    for (const std::uint8_t want : {std::uint8_t{'\\'}, std::uint8_t{'u'}}) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      if (bytes_[pos_] != want) return std::unexpected(error_after_peek("unexpected end of hex escape"));
      advance();
    }
    ORVANE_ASSIGN_OR_RETURN(const std::uint16_t low, scan_hex4());
    if (low < 0xDC00 || low > 0xDFFF) {
      return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }
  if (out) append_utf8(*out, cp);
  return {};
}

// At the opening quotation mark. `out` may be null (nothing kept); `validate` checks UTF-8 and
// surrogate pairs, which skipped values do without.
JsonStatus JsonReader::scan_string(std::string* out, bool validate) {
  // A plain increment is enough here, since a quotation mark is no line feed.
  ++pos_;  // the opening quotation mark
  for (;;) {
    const std::size_t run_start = pos_;
    std::uint64_t high = 0;
    // Control characters end the run, line feeds among them, so a run needs no line counting.
    pos_ = json_text::plain_run_end(bytes_.data(), pos_, bytes_.size(), high);  // never past a line feed
    // A character cut off by the end of what is at hand is read whole after the next pull.
    const bool cut = pos_ == bytes_.size() && !pulled_all_ && (high & 0x8080808080808080ull) != 0;
    if (cut) pos_ = whole_characters_end(bytes_.data(), run_start, pos_);
    const std::string_view run(reinterpret_cast<const char*>(bytes_.data()) + run_start, pos_ - run_start);
    // UTF-8 is checked only when a run holds a non-ASCII byte; on a fault the position is set just
    // past that byte for the column.
    if (validate && (high & 0x8080808080808080ull) != 0) {
      if (const auto fault = first_utf8_fault(run)) {
        pos_ = run_start + fault->index + 1;
        return std::unexpected(error("invalid unicode code point"));
      }
    }
    if (out) {
      // When the string holds nothing yet and this run reaches the closing quote, a fresh string
      // of exactly the run's size is made. An output with enough capacity, such as scratch_, is
      // appended to and keeps its allocation.
      if (out->empty() && out->capacity() < run.size() && pos_ < bytes_.size() && bytes_[pos_] == '"') {
        *out = std::string(run);  // the common string without escapes: no spare capacity
      } else {
        out->append(run);
      }
    }
    // The held-back lead bytes stay at pos_, which pull_more keeps at the front, so they are read
    // again with the rest of their character. If nothing comes, the next pass takes them as an
    // uncut run, which validation sees.
    if (cut && pos_ < bytes_.size()) {
      (void)pull_more();
      continue;
    }
    // The string runs on past what is at hand.
    if (pos_ >= bytes_.size()) {
      if (!pull_more()) return std::unexpected(error("EOF while parsing a string"));
      continue;
    }
    const std::uint8_t b = bytes_[pos_];
    advance();  // a control character may be a line feed
    if (b == '"') return {};
    // Any other byte that ends a run is below 0x20.
    if (b != '\\') return std::unexpected(error(std::string(kControlInString)));
    ORVANE_TRY(scan_escape(out, validate));
  }
}

// Where the parts of a number just read lie in the bytes at hand.
struct JsonReader::NumberText {
  // These are indices into bytes_, so they hold only until a pull_more shifts the buffer.
  std::size_t start = 0;      // the sign or first digit
  std::size_t int_start = 0;  // the integer's first digit
  std::size_t int_end = 0;    // after the integer's digits: the '.', the 'e' or the end
  std::size_t frac_end = 0;   // after the fraction's digits; int_end without a fraction
  std::size_t end = 0;        // after the number
  bool negative = false;
  bool is_float = false;      // it has a fraction or an exponent
  std::int64_t exponent = 0;  // its magnitude stops growing past 10^9
};

// At '-' or a digit. Without `convert` only the syntax is checked.
JsonResult<JsonReader::Number> JsonReader::scan_number(bool convert) {
  ORVANE_ASSIGN_OR_RETURN(const NumberText text, scan_number_text());
  if (!convert) return Number{};
  if (!text.is_float) {
    if (const std::optional<Number> n = exact_integer(text)) return *n;
  }
  return float_number(text);
}

// The number's syntax. A number holds no line feed, so the position moves without the line
// count; the whole number is at hand, so nothing is pulled while it is read.
JsonResult<JsonReader::NumberText> JsonReader::scan_number_text() {
  // Pulling first means data and size stay valid for the whole scan.
  pull_number();
  const std::uint8_t* data = bytes_.data();
  const std::size_t size = bytes_.size();
  const auto digits_end = [&](std::size_t from) {
    while (from < size && is_digit(data[from])) ++from;
    return from;
  };
  NumberText text;
  text.start = pos_;
  // "-" alone at the end is an EOF error; "-x" is an invalid number.
  text.negative = data[pos_] == '-';
  if (text.negative) ++pos_;
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  text.int_start = pos_;
  // A leading zero may not be followed by a digit: "01" is rejected, while "0" and "0.5" pass.
  if (data[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(data[pos_])) return std::unexpected(error_after_peek("invalid number"));
  } else if (is_digit(data[pos_])) {
    pos_ = digits_end(pos_);
  } else {
    // Consumes the bad byte so the column counts it.
    advance();
    return std::unexpected(error("invalid number"));
  }
  text.int_end = text.frac_end = pos_;
  // A '.' must be followed by a digit, so "1." is rejected.
  if (!at_end() && data[pos_] == '.') {
    ++pos_;
    ORVANE_TRY(expect_digit());
    pos_ = digits_end(pos_);
    text.is_float = true;
    text.frac_end = pos_;
  }
  if (!at_end() && (data[pos_] == 'e' || data[pos_] == 'E')) {
    ORVANE_ASSIGN_OR_RETURN(text.exponent, scan_exponent());
    text.is_float = true;
  }
  text.end = pos_;
  return text;
}

// At an 'e' or 'E': the sign and digits after it, as a power of ten.
JsonResult<std::int64_t> JsonReader::scan_exponent() {
  ++pos_;
  bool negative = false;
  if (!at_end() && (bytes_[pos_] == '+' || bytes_[pos_] == '-')) {
    negative = bytes_[pos_] == '-';
    ++pos_;
  }
  ORVANE_TRY(expect_digit());
  std::int64_t exponent = 0;
  while (!at_end() && is_digit(bytes_[pos_])) {
    if (exponent < 1'000'000'000) exponent = exponent * 10 + (bytes_[pos_] - '0');
    ++pos_;
  }
  return negative ? -exponent : exponent;
}

JsonStatus JsonReader::expect_digit() {
  if (at_end()) return std::unexpected(error("EOF while parsing a value"));
  if (!is_digit(bytes_[pos_])) return std::unexpected(error_after_peek("invalid number"));
  return {};
}

std::optional<JsonReader::Number> JsonReader::exact_integer(const NumberText& text) const {
  // Nineteen digits always fit in 64 bits; only a twentieth can overflow, and more always do.
  constexpr std::size_t kSafeDigits = 19;
  // More than twenty digits always overflow. A leading zero is never followed by a digit, so the
  // digit count matches the magnitude.
  if (text.int_end - text.int_start > kSafeDigits + 1) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (std::size_t i = text.int_start; i < text.int_end; ++i) {
    const auto digit = static_cast<std::uint64_t>(bytes_[i] - '0');
    // magnitude * 10 + digit exceeds the maximum exactly when magnitude > (max - digit) / 10.
    // Example: after the 19 digits 1844674407370955161, digit 6 exceeds (max - 6) / 10 =
    // 1844674407370955160, but digit 5 fits.
    if (i - text.int_start == kSafeDigits && magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
  }
  Number n;
  if (!text.negative) {
    n.kind = Number::Kind::Unsigned;
    n.u = magnitude;
    return n;
  }
  constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;
  // "-0" has magnitude 0 and falls through to float_number as -0.0. A magnitude above 2^63 does
  // not fit as signed and is read as a double too.
  if (magnitude == 0 || magnitude > kMinSignedMagnitude) return std::nullopt;
  n.kind = Number::Kind::Signed;
  // 2^63 cannot be negated as int64_t, so "-9223372036854775808" takes the minimum directly.
  n.i = magnitude == kMinSignedMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
  return n;
}

JsonResult<JsonReader::Number> JsonReader::float_number(const NumberText& text) const {
  Number n;
  n.kind = Number::Kind::Float;
  const char* first = reinterpret_cast<const char*>(bytes_.data() + text.start);
  const char* last = reinterpret_cast<const char*>(bytes_.data() + text.end);
  // JSON number syntax is a subset of what from_chars accepts, so it must consume exactly [start,
  // end).
  const auto [ptr, ec] = std::from_chars(first, last, n.f);
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way: too large is an error, too small reads as zero.
    const std::optional<std::int64_t> power = leading_power(text);
    // The decimal power of the first nonzero digit plus the exponent decides the direction.
    // Example: "1e400" gives 0 + 400 > 0, an error; "1e-400" gives 0 - 400, read as zero.
    if (power && *power + text.exponent > 0) return std::unexpected(error("number out of range"));
    n.f = text.negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || ptr != last) {
    return std::unexpected(error("invalid number"));
  }
  return n;
}

// Returns the power of ten of the first nonzero digit, or nullopt when every digit is zero.
// Example: "0.005" finds the 5 past the point and gives 1 - 4 - 0 = -3; "123.4" finds the 1 and
// gives 3 - 0 - 1 = 2.
std::optional<std::int64_t> JsonReader::leading_power(const NumberText& text) const {
  for (std::size_t i = text.int_start; i < text.frac_end; ++i) {
    if (i == text.int_end) continue;  // the decimal point
    if (bytes_[i] != '0') {
      return static_cast<std::int64_t>(text.int_end) - static_cast<std::int64_t>(i) - (i > text.int_end ? 0 : 1);
    }
  }
  return std::nullopt;
}

JsonResult<JsonReader::Number> JsonReader::read_number() {
  // Accepts any number kind.
  if (peek() != JsonPeek::Number) return std::unexpected(invalid_type("a number"));
  return scan_number(true);
}

JsonError JsonReader::number_mismatch(const Number& n, std::string_view expected) {
  // A float is reported as the wrong type; an integer out of range is reported as the wrong value,
  // e.g. "invalid value: integer `-1`, expected" what read_u64 was asked for.
  if (n.kind == Number::Kind::Float) return error(invalid_type_text(JsonValue(n), expected));
  return error("invalid value: " + describe_json_value(JsonValue(n)) + ", expected " + std::string(expected));
}

// Consumes a scalar to describe it, and steps only past a container's opening bracket. An error
// met while consuming replaces the type message.
JsonError JsonReader::invalid_type(std::string_view expected) {
  JsonValue found;
  switch (peek()) {
    case JsonPeek::End: return error("EOF while parsing a value");
    case JsonPeek::Other: return error_after_peek("expected value");
    case JsonPeek::Null:
      if (auto ok = expect_ident("null"); !ok) return ok.error();
      break;
    case JsonPeek::Bool: {
      const bool value = bytes_[pos_] == 't';
      if (auto ok = expect_ident(value ? "true" : "false"); !ok) return ok.error();
      found = JsonValue(value);
      break;
    }
    case JsonPeek::Number: {
      auto n = scan_number(true);
      if (!n) return n.error();
      found = JsonValue(*n);
      break;
    }
    case JsonPeek::String: {
      std::string text;
      if (auto ok = scan_string(&text, true); !ok) return ok.error();
      found = JsonValue(std::move(text));
      break;
    }
    case JsonPeek::Array: return error_after_peek(invalid_type_text(JsonValue(JsonValue::Array{}), expected));
    case JsonPeek::Object: return error_after_peek(invalid_type_text(JsonValue(JsonValue::Object{}), expected));
  }
  return error(invalid_type_text(found, expected));
}

JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
  if (peek() != JsonPeek::String) return std::unexpected(invalid_type(expected));
  std::string text;
  ORVANE_TRY(scan_string(&text, true));
  return text;
}

// The view points into scratch_, so it holds only until scratch_ is next cleared or written, as by
// the next call.
JsonResult<std::string_view> JsonReader::read_string_view(std::string_view expected) {
  if (peek() != JsonPeek::String) return std::unexpected(invalid_type(expected));
  scratch_.clear();
  ORVANE_TRY(scan_string(&scratch_, true));
  return std::string_view(scratch_);
}

JsonResult<std::uint64_t> JsonReader::read_u64(std::string_view expected) {
  if (peek() != JsonPeek::Number) return std::unexpected(invalid_type(expected));
  ORVANE_ASSIGN_OR_RETURN(const Number n, scan_number(true));
  // Only a value read as unsigned passes, so "-0" and "1.0", both floats, are mismatches.
  if (n.kind != Number::Kind::Unsigned) return std::unexpected(number_mismatch(n, expected));
  return n.u;
}

JsonResult<std::uint32_t> JsonReader::read_u32(std::string_view expected) {
  if (peek() != JsonPeek::Number) return std::unexpected(invalid_type(expected));
  ORVANE_ASSIGN_OR_RETURN(const Number n, scan_number(true));
  // Unsigned values above 4294967295 are mismatches too.
  if (n.kind != Number::Kind::Unsigned || n.u > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(number_mismatch(n, expected));
  }
  return static_cast<std::uint32_t>(n.u);
}

JsonResult<std::int64_t> JsonReader::read_i64(std::string_view expected) {
  if (peek() != JsonPeek::Number) return std::unexpected(invalid_type(expected));
  ORVANE_ASSIGN_OR_RETURN(const Number n, scan_number(true));
  if (n.kind == Number::Kind::Signed) return n.i;
  // Non-negative integers are read as unsigned, so those up to the int64_t maximum are accepted
  // here.
  if (n.kind == Number::Kind::Unsigned && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n.u);
  }
  return std::unexpected(number_mismatch(n, expected));
}

JsonResult<bool> JsonReader::read_bool(std::string_view expected) {
  if (peek() != JsonPeek::Bool) return std::unexpected(invalid_type(expected));
  const bool value = bytes_[pos_] == 't';
  ORVANE_TRY(expect_ident(value ? "true" : "false"));
  return value;
}

JsonResult<bool> JsonReader::read_null_if_present() {
  // Consumes nothing when the next token is not null; it fails only when an 'n' starts something
  // else.
  if (peek() != JsonPeek::Null) return false;
  ORVANE_TRY(expect_ident("null"));
  return true;
}

// --- Skipping -----------------------------------------------------------------------------------

// The containers a skip has open, innermost last (true: object). The first 64 levels live in
// one word, deeper ones on the heap, so that depth costs no stack and a shallow value no
// allocation.
class JsonReader::OpenContainers {
 public:
  [[nodiscard]] bool empty() const { return depth_ == 0; }
  // Must not be called when empty. Up to 64 levels the top is bit depth_ - 1; deeper ones are on
  // the vector.
  [[nodiscard]] bool back() const { return depth_ <= 64 ? ((bits_ >> (depth_ - 1)) & 1) != 0 : deeper_.back(); }
  void push_back(bool is_object) {
    if (depth_ < 64) {
      // Clearing the bit matters because pop_back leaves bits as they are.
      bits_ = is_object ? bits_ | (std::uint64_t{1} << depth_) : bits_ & ~(std::uint64_t{1} << depth_);
    } else {
      deeper_.push_back(is_object);
    }
    ++depth_;
  }
  void pop_back() {
    // Above depth 64 the top level is the last vector entry.
    if (depth_ > 64) deeper_.pop_back();
    --depth_;
  }

 private:
  std::uint64_t bits_ = 0;
  std::size_t depth_ = 0;
  std::vector<bool> deeper_;
};

namespace {

std::string eof_inside(bool in_object) {
  return in_object ? "EOF while parsing an object" : "EOF while parsing a list";
}

char closing_bracket(bool is_object) { return is_object ? '}' : ']'; }

}  // namespace

// Each pass either finishes a scalar or empty container, or opens a container, consuming an
// object's first key and colon, and then starts its first member. After a whole value
// skip_to_next_member closes finished containers and moves to the next member, ending when none
// are open. Example: `[1,{}]` opens '[', skips 1, moves past ',', skips `{}` whole, then closes
// ']'.
JsonStatus JsonReader::skip_value() {
  OpenContainers open;
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(const bool whole, skip_value_start(open));
    if (!whole) continue;
    ORVANE_ASSIGN_OR_RETURN(const bool more, skip_to_next_member(open));
    if (!more) return {};
  }
}

JsonResult<bool> JsonReader::skip_value_start(OpenContainers& open) {
  switch (peek()) {
    case JsonPeek::End: return std::unexpected(error("EOF while parsing a value"));
    case JsonPeek::Other: return std::unexpected(error_after_peek("expected value"));
    case JsonPeek::Null: ORVANE_TRY(expect_ident("null")); break;
    case JsonPeek::Bool: ORVANE_TRY(expect_ident(bytes_[pos_] == 't' ? "true" : "false")); break;
    case JsonPeek::Number: ORVANE_TRY(scan_number(false)); break;
    case JsonPeek::String: ORVANE_TRY(scan_string(nullptr, false)); break;
    case JsonPeek::Array: return skip_container_start(open, false);
    case JsonPeek::Object: return skip_container_start(open, true);
  }
  return true;
}

// Empty containers are never pushed. An object's first key and colon are consumed before the push,
// so the next pass starts at the member value.
JsonResult<bool> JsonReader::skip_container_start(OpenContainers& open, bool is_object) {
  advance();
  skip_white_space();
  if (at_end()) return std::unexpected(error(eof_inside(is_object)));
  if (bytes_[pos_] == closing_bracket(is_object)) {
    advance();
    return true;
  }
  if (is_object) ORVANE_TRY(skip_key());
  open.push_back(is_object);
  return false;
}

// Returns true at the next member's value, past the key and colon in an object, and false once
// every open container has closed.
JsonResult<bool> JsonReader::skip_to_next_member(OpenContainers& open) {
  while (!open.empty()) {
    skip_white_space();
    const bool in_object = open.back();
    if (at_end()) return std::unexpected(error(eof_inside(in_object)));
    const std::uint8_t b = bytes_[pos_];
    if (b == closing_bracket(in_object)) {
      advance();
      open.pop_back();
      continue;
    }
    if (b != ',') return std::unexpected(error_after_peek(in_object ? "expected `,` or `}`" : "expected `,` or `]`"));
    advance();
    skip_white_space();
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    if (bytes_[pos_] == closing_bracket(in_object)) return std::unexpected(error_after_peek("trailing comma"));
    if (in_object) ORVANE_TRY(skip_key());
    return true;
  }
  return false;
}

// Both callers have skipped white space, so pos_ is at the key's first byte.
JsonStatus JsonReader::skip_key() {
  if (bytes_[pos_] != '"') return std::unexpected(error_after_peek("key must be a string"));
  ORVANE_TRY(scan_string(nullptr, false));
  return read_colon();
}

}  // namespace orvane
