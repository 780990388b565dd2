#pragma once
// A reader over bytes held in memory; no gtest, so the fuzz targets use it too.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "orvane/engine/source.hpp"

namespace orvane::test {

// Hands out its bytes in reads of at most `step`, like a file or a chain of chunks would.
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::string bytes, std::size_t step = std::numeric_limits<std::size_t>::max())
      : bytes_(std::move(bytes)), step_(step) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    std::size_t n = std::min({buf.size(), bytes_.size() - pos_, step_});
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t step_;
};

}  // namespace orvane::test
