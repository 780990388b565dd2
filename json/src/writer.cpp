#include <charconv>
#include <cmath>

#include "orvane/json/writer.hpp"
#include "text.hpp"

namespace orvane {
namespace {

// Adds up what would be appended.
struct ByteCount {
  std::size_t bytes = 0;
  void push_back(char) { ++bytes; }
  void append(const char*, std::size_t n) { bytes += n; }
};

template <class Out>
void write_json_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  out.push_back('"');
  std::size_t plain_start = 0;
  for (;;) {
    std::uint64_t high = 0;
    const std::size_t i = json_text::plain_run_end(data, plain_start, text.size(), high);
    out.append(text.data() + plain_start, i - plain_start);
    if (i == text.size()) break;
    plain_start = i + 1;
    switch (const auto c = data[i]) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\r': out.append("\\r", 2); break;
      default:
        out.append("\\u00", 4);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

template <class Integer>
std::string_view decimal(char (&buffer)[24], Integer value) {
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { write_json_string(out, text); }

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
  bool integral = true;
  for (const char c : text) {
    if (c == '.' || c == 'e') integral = false;
  }
  const std::size_t exp = text.find('e');
  if (exp == std::string_view::npos) {
    out.append(text);
  } else {
    // "1.5e-07" and "1e+21" read back the same as the plainer "1.5e-7" and "1e21".
    out.append(text.substr(0, exp + 1));
    std::string_view power = text.substr(exp + 1);
    if (!power.empty() && power.front() == '+') power.remove_prefix(1);
    if (!power.empty() && power.front() == '-') {
      out.push_back('-');
      power.remove_prefix(1);
    }
    while (power.size() > 1 && power.front() == '0') power.remove_prefix(1);
    out.append(power);
  }
  if (integral) out += ".0";
}

JsonWriter JsonWriter::counting(Style style) {
  JsonWriter writer(style);
  writer.counting_ = true;
  return writer;
}

void JsonWriter::put(std::string_view text) {
  if (counting_) {
    counted_ += text.size();
  } else {
    out_.append(text);
  }
}

void JsonWriter::put_string(std::string_view text) {
  if (counting_) {
    ByteCount count;
    write_json_string(count, text);
    counted_ += count.bytes;
  } else {
    write_json_string(out_, text);
  }
}

void JsonWriter::new_line() {
  const std::size_t indent = 2 * has_members_.size();
  if (counting_) {
    counted_ += 1 + indent;
  } else {
    out_.push_back('\n');
    out_.append(indent, ' ');
  }
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;  // the top-level value
  if (has_members_.back()) put(",");
  has_members_.back() = true;
  if (style_ == Style::Pretty) new_line();
}

void JsonWriter::open(char bracket) {
  before_value();
  put(std::string_view(&bracket, 1));
  has_members_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool had_members = has_members_.back();
  has_members_.pop_back();
  if (had_members && style_ == Style::Pretty) new_line();
  put(std::string_view(&bracket, 1));
}

JsonWriter& JsonWriter::begin_object() {
  open('{');
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  open('[');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  put_string(name);
  put(style_ == Style::Pretty ? ": " : ":");
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  put_string(text);
  return *this;
}

JsonWriter& JsonWriter::uint(std::uint64_t value) {
  before_value();
  char buffer[24];
  put(decimal(buffer, value));
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
  before_value();
  char buffer[24];
  put(decimal(buffer, value));
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  before_value();
  std::string text;
  append_json_number(text, value);
  put(text);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  put(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  put("null");
  return *this;
}

}  // namespace orvane
