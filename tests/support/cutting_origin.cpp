#include "cutting_origin.hpp"

#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "test_support.hpp"

namespace orvane::test {
namespace {

constexpr int kPollMillis = 50;
constexpr auto kIoDeadline = std::chrono::seconds(10);

bool wait_for(const Socket& socket, bool readable, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool>& stop) {
  while (!stop && std::chrono::steady_clock::now() < deadline) {
    const Readiness r = readable ? wait_readable(socket, kPollMillis) : wait_writable(socket, kPollMillis);
    if (r == Readiness::Ready) return true;
    if (r == Readiness::Failed) return false;
  }
  return false;
}

// Reads until `done` says the data so far is enough, the peer closes, or the deadline passes.
template <typename Done>
std::string read_until(const Socket& socket, const std::atomic<bool>& stop, Done done) {
  std::string data;
  char buf[16384];
  const auto deadline = std::chrono::steady_clock::now() + kIoDeadline;
  while (!done(data)) {
    if (!wait_for(socket, true, deadline, stop)) break;
    const long n = receive_some(socket, buf, sizeof buf);
    if (n == 0 || n == kFailed) break;
    if (n == kRetry) continue;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// Sends all of `data`; the number of bytes the kernel took.
std::size_t send_all(const Socket& socket, std::string_view data, const std::atomic<bool>& stop) {
  std::size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + kIoDeadline;
  while (sent < data.size()) {
    const long n = send_some(socket, data.data() + sent, data.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == kRetry) {
      if (!wait_for(socket, false, deadline, stop)) break;
      continue;
    }
    break;
  }
  return sent;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct RequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> range;
};

RequestHead parse_request(std::string_view head) {
  RequestHead out;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  for (std::size_t pos = line_end; pos != std::string_view::npos && pos + 2 < head.size();) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view header = head.substr(start, pos == std::string_view::npos ? head.npos : pos - start);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || lower(header.substr(0, colon)) != "range") continue;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.range = std::string(value);
  }
  return out;
}

bool has_head_end(const std::string& data) { return data.find("\r\n\r\n") != std::string::npos; }

}  // namespace

CuttingOrigin::CuttingOrigin(std::uint16_t upstream_port, std::string cut_prefix, std::uint32_t seed)
    : upstream_port_(upstream_port), cut_prefix_(std::move(cut_prefix)), rng_(seed) {
  auto listener = test::listen_on_loopback();
  listener_ = std::move(listener.socket);
  port_ = listener.port;
  thread_ = std::thread([this] { serve_loop(); });
}

CuttingOrigin::~CuttingOrigin() {
  stop_ = true;
  thread_.join();
}

std::string CuttingOrigin::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::uint64_t CuttingOrigin::body_bytes_sent(const std::string& prefix) const {
  std::lock_guard lock(mu_);
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : sent_)
    if (path.starts_with(prefix)) total += bytes;
  return total;
}

std::map<std::string, CuttingOrigin::Cut> CuttingOrigin::cuts() const {
  std::lock_guard lock(mu_);
  return cuts_;
}

void CuttingOrigin::serve_loop() {
  while (!stop_) {
    if (wait_readable(listener_, kPollMillis) != Readiness::Ready) continue;
    const Socket client = accept_connection(listener_);
    if (client.valid()) serve(client);
  }
}

void CuttingOrigin::serve(const Socket& client) {
  const std::string request = read_until(client, stop_, has_head_end);
  if (!has_head_end(request)) return;
  const RequestHead head = parse_request(std::string_view(request).substr(0, request.find("\r\n\r\n") + 2));

  const Socket upstream = connect_to_loopback(upstream_port_);
  if (!upstream.valid()) return;
  std::string forward =
      head.method + " " + head.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(upstream_port_) + "\r\n";
  if (head.range) forward += "Range: " + *head.range + "\r\n";
  forward += "Connection: close\r\n\r\n";
  if (send_all(upstream, forward, stop_) != forward.size()) return;
  // nginx closes after the answer, so the whole answer is everything up to the close.
  const std::string answer = read_until(upstream, stop_, [](const std::string&) { return false; });
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return;
  const std::string_view answer_head = std::string_view(answer).substr(0, head_end + 4);
  std::string_view body = std::string_view(answer).substr(head_end + 4);

  {
    std::lock_guard lock(mu_);
    if (head.method == "GET" && head.target.starts_with(cut_prefix_) && !cuts_.contains(head.target) &&
        body.size() >= 2) {
      std::uniform_int_distribution<std::uint64_t> pick(1, body.size() - 1);
      const std::uint64_t offset = pick(rng_);
      cuts_[head.target] = Cut{offset, body.size()};
      body = body.substr(0, offset);
    }
  }
  if (send_all(client, answer_head, stop_) != answer_head.size()) return;
  const std::size_t sent = send_all(client, body, stop_);
  std::lock_guard lock(mu_);
  sent_[head.target] += sent;
}

}  // namespace orvane::test
