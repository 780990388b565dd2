#pragma once
// Manifest and archive paths taken apart into their steps: "/" and "\" both separate them.

#include <cstddef>
#include <string_view>

namespace orvane {

[[nodiscard]] constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

// Calls fn(step, end) for every step of `text`, `end` being where the step ends. Empty steps
// are included: an empty text, or a separator at either end or twice in a row, gives one.
template <class Fn>
void for_each_step(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    fn(text.substr(start, end - start), end);
    start = end + 1;
  }
}

}  // namespace orvane
