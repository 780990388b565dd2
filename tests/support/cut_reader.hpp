#pragma once
// A reader that fails like a dropped connection after `limit` bytes of its inner reader.

#include <algorithm>
#include <memory>

#include "orvane/engine/source.hpp"

namespace orvane::test {

class CutReader final : public ByteReader {
 public:
  CutReader(std::unique_ptr<ByteReader> inner, std::uint64_t limit) : inner_(std::move(inner)), left_(limit) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (left_ == 0) return std::unexpected(IoError::with_message(IoKind::Other, "connection reset"));
    auto n = inner_->read(buf.first(std::min<std::uint64_t>(buf.size(), left_)));
    if (n) left_ -= *n;
    return n;
  }

 private:
  std::unique_ptr<ByteReader> inner_;
  std::uint64_t left_;
};

}  // namespace orvane::test
