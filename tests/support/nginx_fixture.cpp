#include "nginx_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// A port the kernel just handed out for 127.0.0.1; free again once this returns.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string config_text(const fs::path& prefix, const fs::path& root, std::uint16_t port,
                        const std::optional<NginxFixture::Tls>& tls) {
  const std::string p = prefix.string();
  std::ostringstream conf;
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << p << "/nginx.pid;\n"
       << "error_log " << p << "/error.log warn;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  default_type application/octet-stream;\n"
       << "  log_format orvane '$request_method\\t$request_uri\\t$http_range\\t$status\\t$connection\\t"
          "$connection_requests';\n"
       << "  access_log " << p << "/access.log orvane;\n"
       << "  client_body_temp_path " << p << "/client_body;\n"
       << "  proxy_temp_path " << p << "/proxy;\n"
       << "  fastcgi_temp_path " << p << "/fastcgi;\n"
       << "  uwsgi_temp_path " << p << "/uwsgi;\n"
       << "  scgi_temp_path " << p << "/scgi;\n"
       << "  sendfile on;\n"
       << "  gzip off;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n";
  if (tls) {
    conf << "    ssl_certificate " << fs::absolute(tls->certificate).string() << ";\n"
         << "    ssl_certificate_key " << fs::absolute(tls->key).string() << ";\n";
  }
  conf << "    root " << root.string() << ";\n"
       << "    location / { }\n"
       << "  }\n"
       << "}\n";
  return conf.str();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t spawn_nginx(const fs::path& prefix, const fs::path& conf) {
  const std::string prefix_arg = prefix.string() + "/";
  const std::string conf_arg = conf.string();
  const std::string error_arg = (prefix / "error.log").string();
  const std::string out_arg = (prefix / "stderr.log").string();
  std::vector<char*> argv = {const_cast<char*>("nginx"), const_cast<char*>("-p"), const_cast<char*>(prefix_arg.c_str()),
                             const_cast<char*>("-c"), const_cast<char*>(conf_arg.c_str()),
                             const_cast<char*>("-e"), const_cast<char*>(error_arg.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_arg.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execv(kNginx, argv.data());
    ::_exit(127);
  }
  return pid;
}

void stop_child(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

NginxFixture::NginxFixture(const fs::path& root, std::optional<Tls> tls) : tls_(tls.has_value()) {
  const fs::path abs_root = fs::absolute(root);
  const fs::path conf = prefix_.path() / "nginx.conf";
  std::string failure;
  // The free port can be taken by someone else before nginx binds it; then try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    write_file(conf, config_text(prefix_.path(), abs_root, port_, tls));
    pid_ = spawn_nginx(prefix_.path(), conf);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts_connections(port_)) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) stop_child(pid_);
    pid_ = -1;
    failure = read_text(prefix_.path() / "error.log") + read_text(prefix_.path() / "stderr.log");
  }
  throw std::runtime_error("nginx did not start: " + failure);
}

NginxFixture::~NginxFixture() {
  if (pid_ > 0) stop_child(pid_);
}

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
