/*
 * Checks verify_manifest against minisign signatures made by test key pairs. The verifies helper
 * runs it on manifest bytes and, on every rejection, also asserts the single BadSignature error
 * and its text. The signature text has four lines: untrusted comment, signature line, trusted
 * comment and global signature. split_lines and join_lines take it apart, and base64_decode and
 * base64_encode let cases change single bytes inside a line. Two key pairs are made once per suite
 * and shared by every test; the cases cover accepted prehashed signatures, edits to each part, key
 * id binding and refusal of legacy signatures.
 */
#include "orvane/engine/signature.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "minisign_support.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

using test::MinisignKeyPair;
using test::MinisignOptions;

// Small JSON manifest signed in most cases; its byte at index 10 is the '1' of the schema value,
// which one case flips.
const std::string kManifest = R"({"schema":1,"version":42,"files":[]})";

// Returns whether verification passed; on failure it adds expectations, so a case that is rejected
// with the wrong error still fails the test.
bool verifies(std::string_view manifest, std::string_view signature, std::string_view key) {
  const auto bytes = test::bytes_of(manifest);
  const auto result = verify_manifest(bytes, signature, key);
  if (!result) {
    // Every failure is the one variant with its one text.
    EXPECT_TRUE(result.error().is<patch_error::BadSignature>());
    EXPECT_EQ(patch_error_text(result.error()), "manifest signature is invalid \u2014 refusing to proceed");
  }
  return result.has_value();
}

// Splits on '\n' only, for text whose last line ends in '\n'; a CR stays at the end of its line
// and an empty line gives an empty element, so "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Ends every line, the last one included, with line_end, so split_lines followed by join_lines
// gives back a text that ended in "\n".
std::string join_lines(const std::vector<std::string>& lines, std::string_view line_end = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + std::string(line_end);
  return out;
}

// EVP_DecodeBlock yields three bytes for each four characters and counts padding as zero bytes, so
// the number of '=' is taken off: an 88-character line ending "==" gives 66 bytes, trimmed to 64.
std::string base64_decode(const std::string& text) {
  // Decoded data is never longer than its text, so this buffer is large enough.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  std::size_t padding = 0;
  while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string base64_encode(const std::string& bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes; 64 bytes need 4 * 22 + 1 = 89.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out that NUL, which is dropped here.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Decodes one base64 line of a signature file, edits its bytes and encodes it again.
std::string edit_line_bytes(const std::string& signature, std::size_t line,
                            const std::function<void(std::string&)>& edit) {
  auto lines = split_lines(signature);
  // line indexes the split signature text, so 1 picks the signature line and 3 the global
  // signature line.
  std::string raw = base64_decode(lines[line]);
  edit(raw);
  lines[line] = base64_encode(raw);
  return join_lines(lines);
}

class SignatureTest : public ::testing::Test {
 protected:
  // Key pairs are made once for the whole suite and held in static pointers, so every test signs
  // with the same two keys.
  static void SetUpTestSuite() {
    key_ = new MinisignKeyPair();
    other_key_ = new MinisignKeyPair();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }
  static MinisignKeyPair* key_;
  // Second pair, used where a signature must fail under a public key that did not make it.
  static MinisignKeyPair* other_key_;
};
MinisignKeyPair* SignatureTest::key_ = nullptr;
MinisignKeyPair* SignatureTest::other_key_ = nullptr;

TEST_F(SignatureTest, AcceptsPrehashedSignaturesOfTheExactBytes) {
  struct Case {
    std::string name;
    std::string manifest;
    MinisignOptions options;
  };
  // Cases include an empty manifest, a non-ASCII trusted comment, and a binary body of over 3 MB
  // whose first nine bytes are given with an explicit length so the embedded NUL is kept.
  const std::vector<Case> cases = {
      {"json", kManifest, {}},
      {"empty manifest", "", {}},
      {"comments", kManifest, {.trusted_comment = "release 42 \u00b7 stable", .untrusted_comment = "free text"}},
      // Line ends, NUL and high bytes are signed as they are, never normalised.
      {"binary with CR LF", std::string("a\r\nb\0c\xff\n", 9) + test::random_content(3'000'000, 7), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signature = key_->sign_data(c.manifest, c.options);
    // The decoded signature line starts with the algorithm label; "ED" marks a signature over a
    // hash of the data, the kind these cases expect to be accepted.
    ASSERT_EQ(base64_decode(split_lines(signature)[1]).substr(0, 2), "ED");
    EXPECT_TRUE(verifies(c.manifest, signature, key_->public_key_line()));
  }
}

TEST_F(SignatureTest, ChangesToSignatureManifestOrKey) {
  // Signs with trusted comment "release 42", so line index 2 reads "trusted comment: release 42".
  const std::string signature = key_->sign_data(kManifest, {.trusted_comment = "release 42"});
  const std::string key = key_->public_key_line();
  const auto lines = split_lines(signature);
  // Four lines: untrusted comment, signature line, trusted comment and global signature; the cases
  // index into them by these positions.
  ASSERT_EQ(lines.size(), 4u);

  struct Case {
    std::string name;
    std::string manifest;
    std::string signature;
    std::string key;
    bool valid;
  };
  // Copies the four lines with one of them replaced and joins them again with '\n' endings.
  auto with_line = [&](std::size_t i, std::string text) {
    auto copy = lines;
    copy[i] = std::move(text);
    return join_lines(copy);
  };
  // The same bytes spelt with non-zero bits after the last whole byte.
  std::string non_canonical_global = lines[3];
  // The global signature is 64 bytes, so its last group holds one byte spread over two characters
  // plus "=="; the second of them carries four unused low bits.
  char& last_data_char = non_canonical_global[non_canonical_global.size() - 3];
  ASSERT_EQ(non_canonical_global.substr(non_canonical_global.size() - 2), "==");
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Setting bit 0 of that character's index changes only unused bits; a canonical index has them
  // clear, so 'Q' (16) would become 'R' (17), and the decoded bytes stay equal, as the next line
  // asserts.
  last_data_char = alphabet[alphabet.find(last_data_char) | 1];
  ASSERT_EQ(base64_decode(non_canonical_global), base64_decode(lines[3]));

  std::string changed_byte = kManifest;
  // Flips the low bit of the '1' in "schema":1, giving '0'.
  changed_byte[10] ^= 0x01;
  const std::string ideographic_space = "\u3000";
  // The cases expect the untrusted comment, the line-end style and ASCII or Unicode white space
  // around the key to be free. Every byte under a signature, the line count, the final line end,
  // base64 padding and canonical base64 are expected to be checked strictly.
  const std::vector<Case> cases = {
      {"baseline", kManifest, signature, key, true},
      {"other key", kManifest, signature, other_key_->public_key_line(), false},
      {"changed manifest byte", changed_byte, signature, key, false},
      {"line end added to manifest", kManifest + "\n", signature, key, false},
      {"trusted comment edited", kManifest, with_line(2, "trusted comment: release 43"), key, false},
      {"trusted comment emptied", kManifest, with_line(2, "trusted comment: "), key, false},
      {"trusted comment prefix missing", kManifest, with_line(2, "release 42"), key, false},
      {"free comment edited", kManifest, with_line(0, "untrusted comment: anything at all"), key, true},
      {"free comment empty", kManifest, with_line(0, ""), key, true},
      {"CR LF line ends", kManifest, join_lines(lines, "\r\n"), key, true},
      {"mixed line ends", kManifest, lines[0] + "\r\n" + lines[1] + "\n" + lines[2] + "\r\n" + lines[3] + "\n", key,
       true},
      {"key with ASCII white space", kManifest, signature, " \t\r\n" + key + "\r\n \n", true},
      {"key with Unicode white space", kManifest, signature, "\u00a0" + ideographic_space + key + "\u2028\u0085", true},
      {"whole public key file as key", kManifest, signature, key_->public_key_file_text(), false},
      {"key with a character cut", kManifest, signature, key.substr(1), false},
      {"key with an inner space", kManifest, signature, key.substr(0, 20) + " " + key.substr(20), false},
      {"empty key", kManifest, signature, "", false},
      {"empty signature", kManifest, "", key, false},
      {"one line", kManifest, lines[0] + "\n", key, false},
      {"three lines", kManifest, join_lines({lines[0], lines[1], lines[2]}), key, false},
      {"last line end missing", kManifest, signature.substr(0, signature.size() - 1), key, false},
      {"fifth line", kManifest, signature + "extra\n", key, false},
      {"blank line inserted", kManifest, join_lines({lines[0], "", lines[1], lines[2], lines[3]}), key, false},
      {"garbage base64 signature line", kManifest, with_line(1, "!!!!" + lines[1].substr(4)), key, false},
      {"garbage base64 global line", kManifest, with_line(3, "####" + lines[3].substr(4)), key, false},
      {"signature line without padding", kManifest, with_line(1, lines[1].substr(0, lines[1].size() - 1)), key, false},
      {"global line without padding", kManifest, with_line(3, lines[3].substr(0, lines[3].size() - 2)), key, false},
      {"non-canonical base64 global line", kManifest, with_line(3, non_canonical_global), key, false},
      {"signature line with trailing space", kManifest, with_line(1, lines[1] + " "), key, false},
      {"signature line swapped with global", kManifest, join_lines({lines[0], lines[3], lines[2], lines[1]}), key,
       false},
      {"signature bytes changed", kManifest, edit_line_bytes(signature, 1, [](std::string& b) { b[40] ^= 0x20; }), key,
       false},
      {"global signature bytes changed", kManifest, edit_line_bytes(signature, 3, [](std::string& b) { b[5] ^= 0x01; }),
       key, false},
      {"key id in signature changed", kManifest, edit_line_bytes(signature, 1, [](std::string& b) { b[2] ^= 0x01; }),
       key, false},
      {"signature relabelled legacy", kManifest, edit_line_bytes(signature, 1, [](std::string& b) { b[1] = 'd'; }), key,
       false},
      {"signature with unknown algorithm", kManifest, edit_line_bytes(signature, 1, [](std::string& b) { b[1] = 'X'; }),
       key, false},
      {"signature line one byte short", kManifest, edit_line_bytes(signature, 1, [](std::string& b) { b.pop_back(); }),
       key, false},
      {"global line one byte long", kManifest, edit_line_bytes(signature, 3, [](std::string& b) { b.push_back('x'); }),
       key, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifies(c.manifest, c.signature, c.key), c.valid);
  }
}

TEST_F(SignatureTest, KeyIdMustMatchEvenWithTheRightEd25519Key) {
  const std::string signature = key_->sign_data(kManifest);
  // The public key line decodes to 42 bytes: two algorithm bytes, an eight-byte key id and the
  // 32-byte Ed25519 key.
  const std::string raw_key = base64_decode(key_->public_key_line());
  ASSERT_EQ(raw_key.size(), 42u);

  struct Case {
    std::string name;
    std::function<void(std::string&)> edit;
  };
  // Index 9 is the last byte of the key id, so the Ed25519 key itself is untouched; 'D' at index 1
  // relabels the key "ED", the signature's prehash label, which a key is expected not to carry.
  const std::vector<Case> cases = {
      {"key id changed", [](std::string& k) { k[9] ^= 0x01; }},
      {"algorithm ED in key", [](std::string& k) { k[1] = 'D'; }},
      {"key one byte short", [](std::string& k) { k.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string edited = raw_key;
    c.edit(edited);
    EXPECT_FALSE(verifies(kManifest, signature, base64_encode(edited)));
  }
  // Re-encoding the unedited bytes verifies, so the failures above come from the edits and not
  // from base64_encode.
  EXPECT_TRUE(verifies(kManifest, signature, base64_encode(raw_key)));
}

TEST_F(SignatureTest, TrustedCommentIsBoundToItsGlobalSignature) {
  const std::string first = key_->sign_data(kManifest, {.trusted_comment = "release 42"});
  const std::string second = key_->sign_data(kManifest, {.trusted_comment = "release 43"});
  // Both signatures cover the same manifest with the same key, so their signature lines match and
  // only the trusted comment and the global signature differ.
  ASSERT_EQ(split_lines(first)[1], split_lines(second)[1]);
  auto mixed = split_lines(first);
  mixed[2] = split_lines(second)[2];
  mixed[3] = split_lines(second)[3];
  // Ed25519 signatures are deterministic, so both files carry the same line 2 and the swap verifies.
  EXPECT_TRUE(verifies(kManifest, join_lines(mixed), key_->public_key_line()));
  // Restoring the first file's global signature pairs "release 43" with a signature made over
  // "release 42", which must fail.
  mixed[3] = split_lines(first)[3];
  EXPECT_FALSE(verifies(kManifest, join_lines(mixed), key_->public_key_line()));
}

TEST_F(SignatureTest, LegacySignatureIsRefusedThoughMinisignAcceptsIt) {
  test::TempDir dir;
  const auto manifest_file = dir / "manifest.json";
  test::write_file(manifest_file, kManifest);
  // Signs a file on disk in the legacy mode; the next line asserts its "Ed" label, not the
  // prehashed "ED".
  const std::string signature = key_->sign_file(manifest_file, {.legacy = true});
  ASSERT_EQ(base64_decode(split_lines(signature)[1]).substr(0, 2), "Ed");

  // The minisign tool checks the manifest against the signature file written beside it; exit code
  // 0 shows the tool finds the signature valid, so the refusal below is of a genuine signature.
  const auto check = test::run_command({"minisign", "-V", "-q", "-p", key_->public_key_file().string(), "-m",
                                        manifest_file.string(), "-x", (dir / "manifest.json.minisig").string()});
  ASSERT_EQ(check.exit_code, 0) << check.output;

  EXPECT_FALSE(verifies(kManifest, signature, key_->public_key_line()));
}

}  // namespace
}  // namespace orvane
