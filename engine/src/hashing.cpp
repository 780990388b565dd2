#include "orvane/engine/hashing.hpp"

#include <openssl/evp.h>

#include <memory>
#include <span>

namespace orvane {
namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

GeneralError digest_failure() {
  return GeneralError::wrap(IoError::with_message(IoKind::Other, "SHA-256 computation failed"));
}

}  // namespace

std::string hex_lower(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

namespace {

std::expected<std::string, GeneralError> sha256_of(IoResult<File> opened, const ByteProgressFn& progress) {
  if (!opened) return std::unexpected(GeneralError::wrap(std::move(opened).error()));
  File& file = *opened;

  // The length at opening; a file that changes while it is read is hashed as read.
  std::uint64_t total = 0;
  if (auto meta = file.meta()) total = meta->size;

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::unexpected(digest_failure());

  // Not zeroed: a pass hashes thousands of small files, and clearing 1 MiB for each would cost
  // more than reading them.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
  std::uint64_t done = 0;
  for (;;) {
    auto n = file.read(std::span<std::uint8_t>(buffer.get(), kBufferSize));
    if (!n) return std::unexpected(GeneralError::wrap(std::move(n).error()));
    if (*n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), *n) != 1) return std::unexpected(digest_failure());
    done += *n;
    if (progress) progress(done, total);
  }

  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
    return std::unexpected(digest_failure());
  }
  return hex_lower(digest);
}

}  // namespace

std::expected<std::string, GeneralError> sha256_file(const std::filesystem::path& path,
                                                     const ByteProgressFn& progress) {
  return sha256_of(File::open_read(path), progress);
}

std::expected<std::string, GeneralError> sha256_file(const Folder& folder, std::string_view name,
                                                     const ByteProgressFn& progress) {
  return sha256_of(folder.open_read(name), progress);
}

}  // namespace orvane
