#pragma once
// An HTTP proxy on 127.0.0.1 in front of a real origin (nginx) that breaks the first answer with a
// body for each chosen path: it sends the headers unchanged, then only part of the body, and
// closes the connection. Later requests for the path, ranged or not, pass through whole, so a
// download that resumes from its partial file completes.
//
//   orvane::test::NginxFixture nginx(origin.path());
//   orvane::test::CuttingOrigin cutter(nginx.port(), "/files/", 1234);
//   orvane::HttpSource source(cutter.url());
//   ... cutter.body_bytes_sent("/files/") counts what really went out.
//
// Requests are served one at a time, each on its own connection ("Connection: close").

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform/test_platform.hpp"

namespace orvane::test {

class CuttingOrigin {
 public:
  struct Cut {
    std::uint64_t offset = 0;  // body bytes sent before the connection was closed
    std::uint64_t length = 0;  // the body length the answer announced
  };

  // Cuts the first non-empty answer for every path that starts with `cut_prefix`, at an offset
  // drawn from [1, length - 1] by a generator seeded with `seed`. Throws when it cannot listen.
  CuttingOrigin(std::uint16_t upstream_port, std::string cut_prefix, std::uint32_t seed);
  ~CuttingOrigin();
  CuttingOrigin(const CuttingOrigin&) = delete;
  CuttingOrigin& operator=(const CuttingOrigin&) = delete;

  // "http://127.0.0.1:<port>", no trailing slash.
  [[nodiscard]] std::string url() const;
  // Body bytes handed to the kernel for paths starting with `prefix`, cut answers included.
  [[nodiscard]] std::uint64_t body_bytes_sent(const std::string& prefix) const;
  // The cut made for each path so far.
  [[nodiscard]] std::map<std::string, Cut> cuts() const;

 private:
  void serve_loop();
  void serve(const Socket& client);

  const std::uint16_t upstream_port_;
  const std::string cut_prefix_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};

  // Guarded by mu_.
  mutable std::mutex mu_;
  std::mt19937 rng_;
  std::map<std::string, Cut> cuts_;
  std::map<std::string, std::uint64_t> sent_;

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace orvane::test
