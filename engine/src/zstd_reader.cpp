#include "zstd_reader.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace orvane {
namespace {

IoError zstd_error(std::size_t code) { return IoError::with_message(IoKind::Other, ZSTD_getErrorName(code)); }

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;

// Decodes one zstd frame after another from `input`, pulled in reads of the library's
// recommended input size.
class ZstdDecoder final : public ByteReader {
 public:
  [[nodiscard]] static IoResult<std::unique_ptr<ZstdDecoder>> create(std::unique_ptr<ByteReader> input) {
    DCtxPtr ctx(ZSTD_createDCtx());
    if (!ctx) {
      return std::unexpected(IoError::with_message(IoKind::Other, ZSTD_getErrorString(ZSTD_error_memory_allocation)));
    }
    if (std::size_t rc = ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters); ZSTD_isError(rc)) {
      return std::unexpected(zstd_error(rc));
    }
    if (std::size_t rc = ZSTD_DCtx_loadDictionary(ctx.get(), nullptr, 0); ZSTD_isError(rc)) {
      return std::unexpected(zstd_error(rc));
    }
    return std::unique_ptr<ZstdDecoder>(new ZstdDecoder(std::move(input), std::move(ctx)));
  }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    ZSTD_outBuffer out{buf.data(), buf.size(), 0};
    while (out.pos == 0) {
      if (in_.pos == in_.size) {
        // The decoder may still hold output of the current frame with no input left.
        if (in_frame_ && flush_pending_) {
          ORVANE_TRY(step(out));
          if (out.pos > 0) break;
        }
        ORVANE_ASSIGN_OR_RETURN(const std::size_t n, input_->read(in_buf_));
        if (n == 0) {
          if (in_frame_) return std::unexpected(IoError::with_message(IoKind::UnexpectedEof, "incomplete frame"));
          return 0;
        }
        in_ = ZSTD_inBuffer{in_buf_.data(), n, 0};
      }
      if (!in_frame_) {
        // A new frame follows the one that ended: same parameters and dictionary.
        if (std::size_t rc = ZSTD_DCtx_reset(ctx_.get(), ZSTD_reset_session_only); ZSTD_isError(rc)) {
          return std::unexpected(zstd_error(rc));
        }
        in_frame_ = true;
      }
      ORVANE_TRY(step(out));
    }
    return out.pos;
  }

 private:
  ZstdDecoder(std::unique_ptr<ByteReader> input, DCtxPtr ctx)
      : input_(std::move(input)), ctx_(std::move(ctx)), in_buf_(ZSTD_DStreamInSize()) {}

  IoResult<void> step(ZSTD_outBuffer& out) {
    std::size_t rc = ZSTD_decompressStream(ctx_.get(), &out, &in_);
    if (ZSTD_isError(rc)) return std::unexpected(zstd_error(rc));
    if (rc == 0) in_frame_ = false;
    // A full output buffer means the decoder may have more to give without new input.
    flush_pending_ = out.pos == out.size;
    return {};
  }

  std::unique_ptr<ByteReader> input_;
  DCtxPtr ctx_;
  std::vector<std::uint8_t> in_buf_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool in_frame_ = false;
  bool flush_pending_ = false;
};

}  // namespace

IoResult<std::unique_ptr<ByteReader>> open_zstd_reader(std::unique_ptr<ByteReader> input) {
  ORVANE_ASSIGN_OR_RETURN(auto decoder, ZstdDecoder::create(std::move(input)));
  return std::unique_ptr<ByteReader>(std::move(decoder));
}

}  // namespace orvane
