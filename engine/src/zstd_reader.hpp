#pragma once
// The decoded bytes of a zstd stream, read as they are pulled.

#include <memory>

#include "orvane/engine/source.hpp"

namespace orvane {

// A reader of what `input` decodes to: one zstd frame after another, each frame's end crossed
// without a gap. Fails with the library's own wording on corrupt data, and with UnexpectedEof
// ("incomplete frame") when `input` ends inside a frame.
[[nodiscard]] IoResult<std::unique_ptr<ByteReader>> open_zstd_reader(std::unique_ptr<ByteReader> input);

}  // namespace orvane
