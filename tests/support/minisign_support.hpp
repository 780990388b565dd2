#pragma once
// Signing fixtures made by the real `minisign` command, so verifiers are checked against the reference signer.

#include <filesystem>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace orvane::test {

struct MinisignOptions {
  std::string trusted_comment{};    // -t; empty: minisign's default (time stamp and file name)
  std::string untrusted_comment{};  // -c; empty: minisign's default
  bool legacy = false;              // -l: the data itself is signed instead of its BLAKE2b-512 digest
};

// A password-less key pair made with `minisign -G -W` in a folder of its own.
// Every method throws std::runtime_error when minisign fails.
class MinisignKeyPair {
 public:
  MinisignKeyPair();
  MinisignKeyPair(const MinisignKeyPair&) = delete;
  MinisignKeyPair& operator=(const MinisignKeyPair&) = delete;

  [[nodiscard]] const std::filesystem::path& public_key_file() const { return public_key_file_; }
  [[nodiscard]] const std::filesystem::path& secret_key_file() const { return secret_key_file_; }
  // The whole public key file: comment line naming the key id, then the base64 key line, each ending in LF.
  [[nodiscard]] const std::string& public_key_file_text() const { return public_key_file_text_; }
  // The 56-character base64 key line alone, without its line end.
  [[nodiscard]] std::string public_key_line() const;

  // Signs `file` into `signature_file` and returns the signature file's text.
  std::string sign_file(const std::filesystem::path& file, const std::filesystem::path& signature_file,
                        const MinisignOptions& options = {}) const;
  // Signs `file` into "<file>.minisig" beside it and returns the signature file's text.
  std::string sign_file(const std::filesystem::path& file, const MinisignOptions& options = {}) const;
  // Signs bytes held in memory (through a scratch file in the key pair's folder).
  [[nodiscard]] std::string sign_data(std::string_view data, const MinisignOptions& options = {}) const;

 private:
  TempDir dir_;
  std::filesystem::path public_key_file_;
  std::filesystem::path secret_key_file_;
  std::string public_key_file_text_;
};

}  // namespace orvane::test
