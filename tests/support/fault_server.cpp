#include "fault_server.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "test_support.hpp"

namespace orvane::test {
namespace {

constexpr int kPollMillis = 50;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

struct ParsedRequest {
  FaultServer::Request request;
  bool close = false;
};

ParsedRequest parse_head(std::string_view head) {
  ParsedRequest out;
  std::size_t pos = head.find("\r\n");
  const std::string_view line = head.substr(0, pos);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  out.request.method = std::string(line.substr(0, sp1));
  out.request.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view header = head.substr(start, pos == std::string_view::npos ? head.npos : pos - start);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim(header.substr(0, colon)));
    const std::string value(trim(header.substr(colon + 1)));
    if (name == "range") out.request.range = value;
    if (name == "accept-encoding") out.request.accept_encoding = value;
    if (name == "connection" && lower(value) == "close") out.close = true;
  }
  return out;
}

}  // namespace

FaultAnswer redirect_to(std::string location, int status) {
  FaultAnswer a;
  a.status = status;
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

std::string gzip_bytes(std::string_view data) {
  TempDir dir;
  write_file(dir / "body", data);
  const auto result = run_command({"gzip", "-n", "-f", (dir / "body").string()});
  if (result.exit_code != 0) throw std::runtime_error("gzip failed: " + result.output);
  return read_file(dir / "body.gz");
}

FaultServer::FaultServer() {
  auto listener = test::listen_on_loopback();
  listener_ = std::move(listener.socket);
  port_ = listener.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultServer::~FaultServer() {
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

std::string FaultServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FaultServer::answer(const std::string& path, FaultAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[path].push_back(std::move(answer));
}

std::vector<FaultServer::Request> FaultServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

FaultAnswer FaultServer::next_answer(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = answers_.find(path);
  if (it == answers_.end() || it->second.empty()) return FaultAnswer{.status = 404, .body = "no scripted answer"};
  FaultAnswer a = it->second.front();
  if (it->second.size() > 1) it->second.erase(it->second.begin());
  return a;
}

void FaultServer::accept_loop() {
  int next_connection = 0;
  while (!stop_) {
    if (wait_readable(listener_, kPollMillis) != Readiness::Ready) continue;
    Socket client = accept_connection(listener_);
    if (!client.valid()) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back(
        [this, socket = std::move(client), id = next_connection++]() mutable { serve(std::move(socket), id); });
  }
}

bool FaultServer::send_all(const Socket& socket, std::string_view data, bool count_as_body) {
  while (!data.empty()) {
    if (stop_) return false;
    const long n = send_some(socket, data.data(), data.size());
    if (n > 0) {
      if (count_as_body) body_bytes_sent_ += static_cast<std::uint64_t>(n);
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == kRetry) {
      (void)wait_writable(socket, kPollMillis);
      continue;
    }
    return false;
  }
  return true;
}

// Holds a silent connection open until the peer goes away or the server stops.
void FaultServer::wait_for_hangup(const Socket& socket) {
  char sink[4096];
  while (!stop_) {
    if (wait_readable(socket, kPollMillis) != Readiness::Ready) continue;
    const long n = receive_some(socket, sink, sizeof sink);
    if (n == 0 || n == kFailed) return;
  }
}

void FaultServer::serve(Socket socket, int connection) {
  std::string pending;
  char buf[4096];
  bool open = true;
  while (open && !stop_) {
    const std::size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (wait_readable(socket, kPollMillis) != Readiness::Ready) continue;
      const long n = receive_some(socket, buf, sizeof buf);
      if (n == 0 || n == kFailed) break;
      if (n == kRetry) continue;
      pending.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    ParsedRequest parsed = parse_head(std::string_view(pending).substr(0, end + 2));
    pending.erase(0, end + 4);
    parsed.request.connection = connection;
    {
      std::lock_guard lock(mu_);
      log_.push_back(parsed.request);
    }
    const FaultAnswer a = next_answer(parsed.request.path);
    if (a.hang) {
      wait_for_hangup(socket);
      break;
    }
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reason_of(a.status)) + "\r\n";
    for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
    if (!a.omit_content_length) {
      head += "Content-Length: " + a.content_length.value_or(std::to_string(a.body.size())) + "\r\n";
    }
    const bool closes = a.omit_content_length || a.cut_after.has_value() || parsed.close;
    if (closes) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(socket, head, false)) break;
    if (parsed.request.method == "HEAD") {
      open = !closes;
      continue;
    }
    std::string_view body = a.body;
    if (a.cut_after) body = body.substr(0, std::min(*a.cut_after, body.size()));
    if (a.stall_after) body = body.substr(0, std::min(*a.stall_after, body.size()));
    if (a.pause_after && *a.pause_after < body.size()) {
      if (!send_all(socket, body.substr(0, *a.pause_after), true)) break;
      body.remove_prefix(*a.pause_after);
      const auto resume_at = std::chrono::steady_clock::now() + a.pause_for;
      while (!stop_ && std::chrono::steady_clock::now() < resume_at) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!send_all(socket, body, true)) break;
    if (a.stall_after) {
      wait_for_hangup(socket);
      break;
    }
    open = !closes;
  }
}

}  // namespace orvane::test
