/*
 * Makes a throwaway certificate authority and its server certificates with the openssl tool. The
 * constructor creates a self-signed root key and certificate in its folder. issue() writes a key,
 * a signing request and an extensions file for one host, then has the root sign the request.
 * issue() reads the root's key and certificate files, so they must still be in place. Each openssl
 * step throws with openssl's output when it fails.
 */
#include "test_certs.hpp"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// Prepends the program name; the error names the subcommand, as in "openssl req failed: ...".
void openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  const CommandResult r = run_command(args);
  if (r.exit_code != 0) throw std::runtime_error("openssl " + args[1] + " failed: " + r.output);
}

// Four dot-separated decimal numbers up to 255: an IPv4 address, not a host name.
bool is_ipv4(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (host.empty() || host.front() != '.') return false;
      host.remove_prefix(1);
    }
    unsigned value = 256;
    const auto [end, ec] = std::from_chars(host.data(), host.data() + host.size(), value);
    const auto digits = static_cast<std::size_t>(end - host.data());
    // The digit limit also rejects "0001".
    if (ec != std::errc() || digits == 0 || digits > 3 || value > 255) return false;
    host.remove_prefix(digits);
  }
  return host.empty();
}

}  // namespace

CertificateAuthority::CertificateAuthority(const fs::path& dir, std::string_view common_name)
    : certificate_(dir / "ca.crt"), key_(dir / "ca.key") {
  fs::create_directories(dir);
  // An unencrypted P-256 key and a root marked as a critical CA that may sign certificates and
  // revocation lists.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           key_.string(), "-out", certificate_.string(), "-days", "2", "-subj", "/CN=" + std::string(common_name),
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

std::string CertificateAuthority::pem() const { return read_file(certificate_); }

IssuedCertificate CertificateAuthority::issue(const fs::path& dir, std::string_view host) const {
  fs::create_directories(dir);
  IssuedCertificate out{dir / "server.crt", dir / "server.key"};
  const fs::path request = dir / "server.csr";
  const fs::path extensions = dir / "server.ext";
  write_file(extensions, "subjectAltName=" + std::string(is_ipv4(host) ? "IP:" : "DNS:") + std::string(host) +
                             "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                             "extendedKeyUsage=serverAuth\n");
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           out.key.string(), "-out", request.string(), "-subj", "/CN=" + std::string(host)});
  // -CAcreateserial makes a serial file next to the root certificate if there is none yet.
  openssl({"x509", "-req", "-in", request.string(), "-CA", certificate_.string(), "-CAkey", key_.string(),
           "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out", out.certificate.string()});
  return out;
}

}  // namespace orvane::test
