/*
 * Verifies a signed manifest. ManifestDigest hashes the manifest bytes with BLAKE2b-512. The
 * public key text and the four-line signature text are then decoded, and OpenSSL's Ed25519 checks
 * two signatures: one over the digest, and a global one over that signature plus its trusted
 * comment. ManifestDigest must be fed through update before finish. Any failure along the way,
 * including a digest that could not be made, comes out as BadSignature. The decoders refuse
 * malformed input instead of repairing it.
 */
#include "orvane/engine/signature.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/utf8.hpp"

namespace orvane {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kEd25519KeySize = 32;
constexpr std::size_t kEd25519SigSize = 64;
// A 2-byte algorithm tag comes first, then the key id, then the key: 42 bytes. A signature is 74.
constexpr std::size_t kPublicKeySize = 2 + kKeyIdSize + kEd25519KeySize;
constexpr std::size_t kSignatureSize = 2 + kKeyIdSize + kEd25519SigSize;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

using Bytes = std::vector<std::uint8_t>;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, padded, canonical: anything else is refused rather than repaired.
std::optional<Bytes> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Padding is read from the end only, and a "=" anywhere else fails base64_value, so "====" is
  // refused at its first character.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t pad_here = last ? padding : 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int v = 0;
      // Padded positions add zero bits, which keeps each group at 24 bits.
      if (j < 4 - pad_here) {
        v = base64_value(text[i + j]);
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits below the last whole byte must be zero, or two texts would decode alike.
    if (pad_here == 1 && (group & 0xFF) != 0) return std::nullopt;
    // For example, "QQ==" gives the single byte 0x41, while "QR==" leaves a set bit in the low 16
    // bits and is refused.
    if (pad_here == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad_here < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad_here < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::array<std::uint8_t, kEd25519KeySize> key{};
};

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::array<std::uint8_t, kEd25519SigSize> signature{};
  std::string_view trusted_comment;
  std::array<std::uint8_t, kEd25519SigSize> global_signature{};
};

std::optional<PublicKey> decode_public_key(std::string_view text) {
  const auto raw = decode_base64_strict(trim_white_space(text));
  // Surrounding white space is trimmed first, and the decoded bytes must start with 'E' then 'd'.
  if (!raw || raw->size() != kPublicKeySize || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(raw->begin() + 2, kKeyIdSize, key.key_id.begin());
  std::copy_n(raw->begin() + 2 + kKeyIdSize, kEd25519KeySize, key.key.begin());
  return key;
}

// Exactly four lines, each ended by LF or CR LF, and nothing after the fourth.
std::optional<std::array<std::string_view, 4>> split_four_lines(std::string_view text) {
  std::array<std::string_view, 4> lines;
  for (auto& line : lines) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    line = text.substr(0, lf);
    // Only one CR right before each LF is dropped; a CR anywhere else stays in the line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(lf + 1);
  }
  if (!text.empty()) return std::nullopt;
  return lines;
}

std::optional<SignatureFile> decode_signature(std::string_view text) {
  const auto lines = split_four_lines(text);
  if (!lines) return std::nullopt;
  // The first line is never examined. The second holds the signature, whose second byte tells
  // which form it is.
  const auto sig = decode_base64_strict((*lines)[1]);
  if (!sig || sig->size() != kSignatureSize || (*sig)[0] != 'E') return std::nullopt;
  const auto algorithm = (*sig)[1];
  if (algorithm != 'D' && algorithm != 'd') return std::nullopt;
  if (!(*lines)[2].starts_with(kTrustedCommentPrefix)) return std::nullopt;
  const auto global = decode_base64_strict((*lines)[3]);
  if (!global || global->size() != kEd25519SigSize) return std::nullopt;

  SignatureFile out;
  // 'D' marks a signature over the prehashed digest, and 'd' one over the raw data.
  out.prehashed = algorithm == 'D';
  std::copy_n(sig->begin() + 2, kKeyIdSize, out.key_id.begin());
  std::copy_n(sig->begin() + 2 + kKeyIdSize, kEd25519SigSize, out.signature.begin());
  // The comment is a view into signature_text, so a SignatureFile is only usable while that text
  // lives.
  out.trusted_comment = (*lines)[2].substr(kTrustedCommentPrefix.size());
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Ed25519 in OpenSSL takes no separate digest, hence the null message digest here and the
  // one-shot EVP_DigestVerify below.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool verify(const std::optional<std::array<std::uint8_t, 64>>& digest, std::string_view signature_text,
            std::string_view public_key_text) {
  const auto key = decode_public_key(public_key_text);
  if (!key) return false;
  const auto sig = decode_signature(signature_text);
  if (!sig) return false;
  // A key id that differs from the key's is refused before any signature check runs.
  if (sig->key_id != key->key_id) return false;
  // A legacy signature covers the raw data; only prehashed ones are accepted, even when valid.
  if (!sig->prehashed) return false;
  // A null digest, meaning ManifestDigest could not make one, fails here.
  if (!digest || !ed25519_verify(*key, sig->signature, *digest)) return false;

  // The global message is the 64 signature bytes followed by the trusted comment without its
  // prefix, so any change to the comment fails this second check.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  return ed25519_verify(*key, sig->global_signature, global_message);
}

}  // namespace

struct ManifestDigest::Context {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
  // ok turns false if the context could not be made or initialised, and it stays false from then
  // on.
  bool ok = md && EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) == 1;
};

ManifestDigest::ManifestDigest() : context_(std::make_unique<Context>()) {}
ManifestDigest::~ManifestDigest() = default;

void ManifestDigest::update(std::span<const std::uint8_t> bytes) {
  // Once a step fails, later updates are skipped; empty spans never call OpenSSL.
  if (context_->ok && !bytes.empty())
    context_->ok = EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> ManifestDigest::finish() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int len = 0;
  // The digest counts only if every step succeeded and exactly 64 bytes came out.
  const bool made =
      context_->ok && EVP_DigestFinal_ex(context_->md.get(), digest.data(), &len) == 1 && len == digest.size();
  // The error queue is cleared whether or not the digest was made.
  ERR_clear_error();
  if (!made) return std::nullopt;
  return digest;
}

Result<void> verify_manifest_digest(const std::optional<std::array<std::uint8_t, 64>>& digest,
                                    std::string_view signature_text, std::string_view public_key_text) {
  bool ok = false;
  try {
    ok = verify(digest, signature_text, public_key_text);
  } catch (...) {
    ok = false;  // allocation failure: still only BadSignature
  }
  // A failed check leaves entries on this thread's OpenSSL error queue; nobody should read them.
  ERR_clear_error();
  if (!ok) return std::unexpected(PatchError(patch_error::BadSignature{}));
  return {};
}

Result<void> verify_manifest(std::span<const std::uint8_t> manifest, std::string_view signature_text,
                             std::string_view public_key_text) {
  ManifestDigest digest;
  digest.update(manifest);
  // Hashes the whole manifest in one update. finish yields nullopt on any OpenSSL failure, which
  // verify_manifest_digest reports as BadSignature.
  return verify_manifest_digest(digest.finish(), signature_text, public_key_text);
}

}  // namespace orvane
