#pragma once
// Certificates for loopback HTTPS servers, made by the real openssl tool in a test's folder.
//
//   orvane::test::TempDir dir;
//   orvane::test::CertificateAuthority ca(dir / "ca", "Test Root");
//   auto server = ca.issue(dir / "server", "127.0.0.1");
//   orvane::test::NginxFixture nginx(www.path(), orvane::test::NginxFixture::Tls{server.certificate, server.key});
//   orvane::HttpSource source(nginx.url(), ca.pem());
//
// Keys are P-256; certificates are valid from now for two days. The constructor and issue()
// throw std::runtime_error with openssl's output when a step fails.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::test {

struct IssuedCertificate {
  std::filesystem::path certificate;  // PEM, the server's certificate only
  std::filesystem::path key;          // PEM, unencrypted
};

class CertificateAuthority {
 public:
  // A self-signed root named `common_name`, its files kept in `dir` (created if missing).
  CertificateAuthority(const std::filesystem::path& dir, std::string_view common_name);

  [[nodiscard]] const std::filesystem::path& certificate() const { return certificate_; }
  // The root certificate as PEM text.
  [[nodiscard]] std::string pem() const;
  // A server certificate for `host` (an IPv4 address or a DNS name), signed by this root.
  [[nodiscard]] IssuedCertificate issue(const std::filesystem::path& dir, std::string_view host) const;

 private:
  std::filesystem::path certificate_;
  std::filesystem::path key_;
};

}  // namespace orvane::test
