#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the answers nginx will not give.
//
//   orvane::test::FaultServer server;
//   server.answer("/a.bin", {.status = 200, .body = "whole body"});
//   server.answer("/cut.bin", {.status = 206, .body = std::string(1000, 'x'), .cut_after = 10});
//   server.answer("/r0", orvane::test::redirect_to("/a.bin"));
//   orvane::HttpSource source(server.url());
//   ... server.requests() lists each request with its Range header.
//
// Answers are kept per exact request path and used in order; the last one for a path repeats,
// so one answer serves every request for its path. A path without answers gets 404.
// Each connection has its own thread and is kept alive between requests unless an answer closes
// it. HEAD requests get the headers of the answer without its body.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/test_platform.hpp"

namespace orvane::test {

// Every member has a default, so designated initializers may name any subset (in order).
struct FaultAnswer {
  int status = 200;
  std::string body{};
  // Extra header lines, sent as given after the status line.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The Content-Length value sent verbatim; by default the body's size.
  std::optional<std::string> content_length{};
  // No Content-Length: the body ends when the server closes the connection.
  bool omit_content_length = false;
  // Send only this many body bytes, then close the connection.
  std::optional<std::size_t> cut_after{};
  // Send only this many body bytes, then go silent with the connection left open.
  std::optional<std::size_t> stall_after{};
  // Read the request and never answer.
  bool hang = false;
  // Send this many body bytes, wait `pause_for`, then send the rest.
  std::optional<std::size_t> pause_after{};
  std::chrono::milliseconds pause_for{0};
};

// A redirect answer (302 by default) to `location`.
[[nodiscard]] FaultAnswer redirect_to(std::string location, int status = 302);
// `data` compressed by the real gzip tool, for a body sent with "Content-Encoding: gzip".
[[nodiscard]] std::string gzip_bytes(std::string_view data);

class FaultServer {
 public:
  struct Request {
    std::string method;
    std::string path;             // the request target as sent
    std::string range;            // the Range header, "" when none
    std::string accept_encoding;  // the Accept-Encoding header, "" when none
    int connection = 0;           // which connection carried it, counted from 0
  };

  FaultServer();  // listening on a free port when constructed
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http://127.0.0.1:<port>", no trailing slash.
  [[nodiscard]] std::string url() const;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  void answer(const std::string& path, FaultAnswer answer);
  // Every request read so far, oldest first; a request is logged before it is answered.
  [[nodiscard]] std::vector<Request> requests() const;
  // Body bytes handed to the kernel so far, over all connections.
  [[nodiscard]] std::uint64_t body_bytes_sent() const { return body_bytes_sent_.load(); }

 private:
  void accept_loop();
  void serve(Socket socket, int connection);
  [[nodiscard]] FaultAnswer next_answer(const std::string& path);
  bool send_all(const Socket& socket, std::string_view data, bool count_as_body);
  void wait_for_hangup(const Socket& socket);

  Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> body_bytes_sent_{0};
  std::thread acceptor_;

  // Guarded by mu_.
  mutable std::mutex mu_;
  std::map<std::string, std::vector<FaultAnswer>> answers_;
  std::vector<Request> log_;
  std::vector<std::thread> connections_;
};

}  // namespace orvane::test
