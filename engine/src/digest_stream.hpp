#pragma once
// The SHA-256 digest of bytes handed over block by block as they pass, so that a download is
// proved without reading its file back. On a thread of its own when asked: whoever hands the
// blocks over goes on with the next one while this one is hashed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "orvane/engine/error.hpp"

namespace orvane {

class DigestStream {
 public:
  static constexpr std::size_t kBlockSize = 1 << 20;

  // `own_thread`: hash on a thread of this stream's, with a few blocks in flight; else each
  // block is hashed as it is handed over.
  explicit DigestStream(bool own_thread);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  // The block to fill next, kBlockSize bytes (not zeroed); waits while every block is in flight.
  [[nodiscard]] std::span<std::uint8_t> next_block();
  // Hands over the first `n` bytes of the block next_block gave; that block is not to be touched
  // again.
  void submit(std::size_t n);
  // The bytes handed over so far.
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
  // The digest text of every byte handed over, once all are hashed. Failure: the digest could not
  // be made. Nothing may be handed over afterwards.
  [[nodiscard]] std::expected<std::string, GeneralError> finish();

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
  };
  struct Context;

  void hash_blocks();

  std::unique_ptr<Context> context_;
  std::vector<Block> blocks_;
  std::size_t filling_ = 0;  // the block next_block gave
  std::uint64_t bytes_ = 0;

  // Below: shared with the hashing thread, under `mutex_`.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> full_;   // blocks handed over and not yet hashed, in order
  std::vector<std::size_t> free_;  // blocks that may be filled
  bool hashing_ = false;           // the thread holds a block
  bool stop_ = false;
  std::jthread thread_;
};

}  // namespace orvane
