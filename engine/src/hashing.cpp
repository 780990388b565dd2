#include "orvane/engine/hashing.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace orvane {
namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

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

std::expected<std::string, GeneralError> sha256_file(const std::filesystem::path& path,
                                                     const ByteProgressFn& progress) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(GeneralError::wrap(IoError::from_errno()));

  // The length at opening; a file that changes while it is read is hashed as read.
  std::uint64_t total = 0;
  struct stat meta {};
  if (::fstat(file.get(), &meta) == 0 && meta.st_size > 0) total = static_cast<std::uint64_t>(meta.st_size);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::unexpected(digest_failure());

  std::vector<std::uint8_t> buffer(kBufferSize);
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(GeneralError::wrap(IoError::from_errno()));
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return std::unexpected(digest_failure());
    }
    done += static_cast<std::uint64_t>(n);
    if (progress) progress(done, total);
  }

  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) {
    return std::unexpected(digest_failure());
  }
  return hex_lower(digest);
}

}  // namespace orvane
