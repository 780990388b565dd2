#pragma once
// A private nginx (Debian's /usr/sbin/nginx) serving one folder on 127.0.0.1.
//
//   orvane::test::TempDir www;
//   orvane::test::write_file(www / "a.bin", "hello");
//   orvane::test::NginxFixture nginx(www.path());
//   orvane::HttpSource source(nginx.url());        // "http://127.0.0.1:<port>"
//   ... nginx.requests() lists what was asked, with each request's Range header and connection.
//
//   orvane::test::NginxFixture tls(www.path(), orvane::test::NginxFixture::Tls{cert, key});
//   tls.url();                                      // "https://127.0.0.1:<port>"
//
//   orvane::test::NginxFixture moved(www.path(), std::nullopt, {{"/old.bin", "http://elsewhere/a.bin"}});
//
// nginx runs in the foreground as a child process with its own prefix, configuration, pid file,
// logs and temp folders in a fresh temporary folder, on a free port. Static files answer ranged
// requests with 206 and a range that starts at or past the end with 416. gzip is off.
// The constructor throws std::runtime_error when nginx cannot be started; the destructor stops it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace orvane::test {

class NginxFixture {
 public:
  struct Request {
    std::string method;
    std::string path;              // the request target as sent, e.g. "/a.bin"
    std::string range;             // the Range header, or "" when none was sent
    int status = 0;                // the status nginx answered
    long connection = 0;           // nginx's serial number of the connection that carried it
    long connection_requests = 0;  // which request on that connection it was, from 1
  };

  // Serve HTTPS with this PEM certificate chain and key instead of plain HTTP.
  struct Tls {
    std::filesystem::path certificate;
    std::filesystem::path key;
  };

  // A request for `path` answered with a 302 to `location` (sent as written, relative or not).
  struct Redirect {
    std::string path;
    std::string location;
  };

  explicit NginxFixture(const std::filesystem::path& root, std::optional<Tls> tls = std::nullopt,
                        std::vector<Redirect> redirects = {});
  ~NginxFixture();
  NginxFixture(const NginxFixture&) = delete;
  NginxFixture& operator=(const NginxFixture&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with Tls), no trailing slash.
  [[nodiscard]] std::string url() const;
  // Every request answered so far, oldest first, from nginx's access log. nginx writes a line
  // just after the answer's last byte, so this waits (up to 2 s) until there are `at_least`.
  [[nodiscard]] std::vector<Request> requests(std::size_t at_least = 0) const;

 private:
  TempDir prefix_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::unique_ptr<BackgroundProgram> nginx_;
};

}  // namespace orvane::test
