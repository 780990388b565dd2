#include "minisign_support.hpp"

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

void run_minisign(const std::vector<std::string>& argv) {
  const CommandResult result = run_command(argv);
  if (result.exit_code != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    throw std::runtime_error(line + "failed (" + std::to_string(result.exit_code) + "): " + result.output);
  }
}

}  // namespace

MinisignKeyPair::MinisignKeyPair() : public_key_file_(dir_ / "minisign.pub"), secret_key_file_(dir_ / "minisign.key") {
  run_minisign({"minisign", "-G", "-W", "-p", public_key_file_.string(), "-s", secret_key_file_.string()});
  public_key_file_text_ = read_file(public_key_file_);
}

std::string MinisignKeyPair::public_key_line() const {
  const std::size_t first_lf = public_key_file_text_.find('\n');
  if (first_lf == std::string::npos) throw std::runtime_error("public key file has no key line");
  std::string line = public_key_file_text_.substr(first_lf + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string MinisignKeyPair::sign_file(const fs::path& file, const fs::path& signature_file,
                                       const MinisignOptions& options) const {
  std::vector<std::string> argv{"minisign", "-S",          "-s", secret_key_file_.string(),
                                "-m",       file.string(), "-x", signature_file.string()};
  if (options.legacy) argv.emplace_back("-l");
  if (!options.trusted_comment.empty()) {
    argv.emplace_back("-t");
    argv.push_back(options.trusted_comment);
  }
  if (!options.untrusted_comment.empty()) {
    argv.emplace_back("-c");
    argv.push_back(options.untrusted_comment);
  }
  run_minisign(argv);
  return read_file(signature_file);
}

std::string MinisignKeyPair::sign_file(const fs::path& file, const MinisignOptions& options) const {
  fs::path signature_file = file;
  signature_file += ".minisig";
  return sign_file(file, signature_file, options);
}

std::string MinisignKeyPair::sign_data(std::string_view data, const MinisignOptions& options) const {
  static std::atomic<unsigned> counter{0};
  const fs::path scratch = dir_ / ("data" + std::to_string(counter++));
  write_file(scratch, data);
  return sign_file(scratch, options);
}

}  // namespace orvane::test
