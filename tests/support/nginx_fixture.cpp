#include "nginx_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "build_paths.hpp"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

bool accepts_connections(std::uint16_t port) { return connect_to_loopback(port).valid(); }

// Every `word` in `text` replaced by `value`.
void fill_in(std::string& text, std::string_view word, std::string_view value) {
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size())) {
    text.replace(at, word.size(), value);
  }
}

// The shared template filled in, with paths as nginx sees them, which under Wine is not as this
// program does.
std::string config_text(const fs::path& prefix, const fs::path& root, std::uint16_t port,
                        const std::optional<NginxFixture::Tls>& tls,
                        const std::vector<NginxFixture::Redirect>& redirects) {
  const std::string p = tool_path(prefix);
  std::ostringstream server;
  if (tls) {
    server << "    ssl_certificate " << tool_path(fs::absolute(tls->certificate)) << ";\n"
           << "    ssl_certificate_key " << tool_path(fs::absolute(tls->key)) << ";\n";
  }
  for (const auto& redirect : redirects) {
    server << "    location = " << redirect.path << " { return 302 \"" << redirect.location << "\"; }\n";
  }
  std::string conf = read_file(source_dir() + "/tests/support/nginx.conf.in");
  fill_in(conf, "@PREFIX@", p);
  fill_in(conf, "@ACCESS_LOG@", p + "/access.log orvane");
  fill_in(conf, "@LISTEN@", std::to_string(port) + (tls ? " ssl" : ""));
  fill_in(conf, "@ROOT@", tool_path(root));
  fill_in(conf, "@SERVER@\n", server.str());
  return conf;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<BackgroundProgram> start_nginx(const fs::path& prefix, const fs::path& conf) {
  return std::make_unique<BackgroundProgram>(
      std::vector<std::string>{kNginx, "-p", prefix.string() + "/", "-c", conf.string(), "-e",
                               (prefix / "error.log").string()},
      prefix / "stderr.log");
}

}  // namespace

NginxFixture::NginxFixture(const fs::path& root, std::optional<Tls> tls, std::vector<Redirect> redirects)
    : tls_(tls.has_value()) {
  const fs::path abs_root = fs::absolute(root);
  const fs::path conf = prefix_.path() / "nginx.conf";
  std::string failure;
  // The free port can be taken by someone else before nginx binds it; then try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    write_file(conf, config_text(prefix_.path(), abs_root, port_, tls, redirects));
    nginx_ = start_nginx(prefix_.path(), conf);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && nginx_->running()) {
      if (accepts_connections(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    nginx_.reset();
    failure = read_text(prefix_.path() / "error.log") + read_text(prefix_.path() / "stderr.log");
  }
  throw std::runtime_error("nginx did not start: " + failure);
}

NginxFixture::~NginxFixture() = default;

std::string NginxFixture::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<NginxFixture::Request> NginxFixture::requests(std::size_t at_least) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::string text = read_text(prefix_.path() / "access.log");
  while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < at_least &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_text(prefix_.path() / "access.log");
  }
  std::vector<Request> out;
  std::istringstream log(text);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    Request r;
    std::string status;
    std::string connection;
    std::string connection_requests;
    std::getline(fields, r.method, '\t');
    std::getline(fields, r.path, '\t');
    std::getline(fields, r.range, '\t');
    std::getline(fields, status, '\t');
    std::getline(fields, connection, '\t');
    std::getline(fields, connection_requests, '\t');
    if (r.range == "-") r.range.clear();
    r.status = std::atoi(status.c_str());
    r.connection = std::atol(connection.c_str());
    r.connection_requests = std::atol(connection_requests.c_str());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace orvane::test
