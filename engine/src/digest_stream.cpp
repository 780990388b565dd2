#include "digest_stream.hpp"

#include <openssl/evp.h>

#include <array>

#include "orvane/engine/hashing.hpp"

namespace orvane {
namespace {

// Blocks in flight on the hashing thread's side: enough that neither side waits for the other
// at an uneven moment.
constexpr std::size_t kBlocksInFlight = 3;

GeneralError digest_failure() {
  return GeneralError::wrap(IoError::with_message(IoKind::Other, "SHA-256 computation failed"));
}

}  // namespace

struct DigestStream::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
  bool ok = md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1;

  void update(const Block& block) {
    if (ok && block.size > 0) ok = EVP_DigestUpdate(md.get(), block.data.get(), block.size) == 1;
  }
};

DigestStream::DigestStream(bool own_thread) : context_(std::make_unique<Context>()) {
  blocks_.resize(own_thread ? kBlocksInFlight : 1);
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    blocks_[i].data = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
    free_.push_back(i);
  }
  if (own_thread) thread_ = std::jthread([this] { hash_blocks(); });
}

DigestStream::~DigestStream() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::span<std::uint8_t> DigestStream::next_block() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = free_.back();
  free_.pop_back();
  return {blocks_[filling_].data.get(), kBlockSize};
}

void DigestStream::submit(std::size_t n) {
  bytes_ += n;
  blocks_[filling_].size = n;
  if (!thread_.joinable()) {
    context_->update(blocks_[filling_]);
    free_.push_back(filling_);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    full_.push_back(filling_);
  }
  changed_.notify_all();
}

void DigestStream::hash_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
    if (full_.empty()) return;  // stopped, with nothing left
    const std::size_t block = full_.front();
    full_.pop_front();
    hashing_ = true;
    lock.unlock();
    context_->update(blocks_[block]);
    lock.lock();
    hashing_ = false;
    free_.push_back(block);
    changed_.notify_all();
  }
}

std::expected<std::string, GeneralError> DigestStream::finish() {
  if (thread_.joinable()) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return full_.empty() && !hashing_; });
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (!context_->ok || EVP_DigestFinal_ex(context_->md.get(), digest.data(), &len) != 1 || len != digest.size()) {
    return std::unexpected(digest_failure());
  }
  return hex_lower(digest);
}

}  // namespace orvane
