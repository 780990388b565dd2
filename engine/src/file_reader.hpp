#pragma once
// A file on disk read as a byte stream: a local origin's files, staged archives and chunks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "orvane/engine/source.hpp"
#include "orvane/platform/file.hpp"

namespace orvane {

// Reads an open file from its position to its end; the file closes with the reader.
class FileReader final : public ByteReader {
 public:
  // `size_hint`: the bytes from the file's position to its end, when known.
  explicit FileReader(File file, std::optional<std::uint64_t> size_hint = std::nullopt)
      : file_(std::move(file)), size_hint_(size_hint) {}

  // Opens `path` for reading (following links) at byte `offset`; an offset at or past the end
  // gives a reader that yields nothing. Failure: the I/O error of the open or the positioning.
  [[nodiscard]] static IoResult<std::unique_ptr<ByteReader>> open(const std::filesystem::path& path,
                                                                  std::uint64_t offset);

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override { return file_.read(buf); }
  [[nodiscard]] std::optional<std::uint64_t> size_hint() const override { return size_hint_; }

 private:
  File file_;
  std::optional<std::uint64_t> size_hint_;
};

}  // namespace orvane
