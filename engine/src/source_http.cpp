#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "orvane/engine/error.hpp"
#include "orvane/engine/source.hpp"

namespace orvane {
namespace build_inputs {
// Generated at configure time from the trusted root bundle.
extern const unsigned char kTrustedRootsPem[];
extern const std::size_t kTrustedRootsPemSize;
}  // namespace build_inputs

namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;
constexpr long kMaxIdleConnections = 100;
// One socket read's worth; bytes that do not fit the caller's buffer wait in a spill of at most
// kSpillCapacity (plus one chunk), after which the transfer is paused until the next read.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr std::size_t kSpillCapacity = 512 * 1024;
constexpr int kPollMillis = 1000;
// A reader released before its body ended lets the transfer run on for at most this many bytes
// and this long, so the connection can serve the next request; past either it is closed.
constexpr curl_off_t kDrainLimit = 256 * 1024;
constexpr std::chrono::milliseconds kDrainTime{1000};
constexpr int kDrainPollMillis = 50;

// libcurl's process-wide setup, done once and thread-safely on first use.
bool curl_ready() {
  struct CurlGlobal {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    ~CurlGlobal() {
      if (code == CURLE_OK) curl_global_cleanup();
    }
  };
  static const CurlGlobal global;
  return global.code == CURLE_OK;
}

IoError io_other(std::string message) { return IoError::with_message(IoKind::Other, std::move(message)); }

IoError transport_error(std::string_view description) { return io_other("transport: " + std::string(description)); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() && iequals(url.substr(0, kScheme.size()), kScheme);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// An optional "+", then one or more ASCII digits, within 64 bits; anything else is no length.
std::optional<std::uint64_t> parse_content_length(std::string_view raw) {
  std::string_view text = trim(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The connection cache of one source: every request of the source runs on this multi handle,
// so idle connections are reused by the next request and never shared with another source.
struct CurlAgent {
  std::unique_ptr<CURLM, MultiCleanup> multi;
  long stall_seconds = 60;
  // The PEM roots HTTPS servers are checked against: the built-in set unless the source has its own.
  std::optional<std::string> own_roots;
  [[nodiscard]] std::string_view roots() const { return own_roots ? *own_roots : builtin_trusted_roots(); }
};

namespace {

// One request on the agent's multi handle. It lives at a fixed address (curl keeps `this`).
class Transfer {
 public:
  enum class Method { Get, Head };

  explicit Transfer(std::shared_ptr<CurlAgent> agent) : agent_(std::move(agent)) {}

  ~Transfer() {
    if (!added_) return;
    finish_unread_body();
    curl_multi_remove_handle(agent_->multi.get(), easy_.get());
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  IoResult<void> start(const std::string& url, Method method, std::optional<std::uint64_t> range_from) {
    easy_.reset(curl_easy_init());
    if (!easy_) return std::unexpected(transport_error(curl_easy_strerror(CURLE_FAILED_INIT)));
    CURL* e = easy_.get();
    errbuf_.fill('\0');
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_.data());
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https address is never left for plain http: that hop would show what is fetched and let
    // anyone on the way stall the job.
    https_only_ = is_https(url);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, https_only_ ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Environment proxies are ignored: an empty proxy and no host that may use one.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only our own roots: no CA file or folder of the system, which curl would read as well.
    const std::string_view roots = agent_->roots();
    curl_blob roots_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots_blob);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent());
    // A paused transfer is exempt from this check, so only a silent server trips it.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, agent_->stall_seconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (method == Method::Head) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      // The length is read by our own rule; curl would refuse some values outright.
      curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    }
    if (range_from) {
      const std::string header = "Range: bytes=" + std::to_string(*range_from) + "-";
      headers_.reset(curl_slist_append(nullptr, header.c_str()));
      if (!headers_) return std::unexpected(transport_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
    }
    const CURLMcode mc = curl_multi_add_handle(agent_->multi.get(), e);
    if (mc != CURLM_OK) return std::unexpected(transport_error(curl_multi_strerror(mc)));
    added_ = true;
    return {};
  }

  // Drives the transfer until the final response's status line and headers are in (or it ended).
  IoResult<void> await_headers() {
    ORVANE_TRY(drive([this] { return headers_done_ || done_; }));
    if (!headers_done_ && result_ != CURLE_OK) return std::unexpected(transport_failure());
    return {};
  }

  IoResult<void> await_done() {
    ORVANE_TRY(drive([this] { return done_; }));
    if (result_ != CURLE_OK) return std::unexpected(transport_failure());
    return {};
  }

  [[nodiscard]] long status() const {
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  [[nodiscard]] const std::optional<std::string>& content_length() const { return content_length_; }

  // Fills `buf` from the held-back bytes, then from the network until it is full or the body
  // ended. A failure after some bytes were placed is kept for the next read.
  IoResult<std::size_t> read_body(std::span<std::uint8_t> buf) {
    if (buf.empty()) return std::size_t{0};
    std::size_t placed = take_spill(buf);
    if (placed < buf.size() && !done_) {
      target_ = buf;
      filled_ = placed;
      resume();
      IoResult<void> pumped = drive([this] { return filled_ == target_.size() || done_; });
      placed = filled_;
      target_ = {};
      filled_ = 0;
      if (!pumped) fail(std::move(pumped).error());
    }
    if (placed > 0) return placed;
    if (failure_) return std::unexpected(*failure_);
    return std::size_t{0};
  }

 private:
  static const char* user_agent() {
    static const std::string agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return agent.c_str();
  }

  IoError transport_failure() const {
    const std::string_view description =
        errbuf_[0] != '\0' ? std::string_view(errbuf_.data()) : curl_easy_strerror(result_);
    long redirects = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    if (https_only_ && result_ == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
      return transport_error("refusing a redirect that leaves https (" + std::string(description) + ")");
    }
    return transport_error(description);
  }

  // Lets curl work until `finished` holds, waiting on the sockets whenever nothing moved.
  template <class Finished>
  IoResult<void> drive(Finished finished, int poll_millis = kPollMillis) {
    CURLM* multi = agent_->multi.get();
    while (!finished()) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return std::unexpected(transport_error(curl_multi_strerror(mc)));
      collect_finished(multi);
      if (finished()) break;
      mc = curl_multi_poll(multi, nullptr, 0, poll_millis, nullptr);
      if (mc != CURLM_OK) return std::unexpected(transport_error(curl_multi_strerror(mc)));
    }
    return {};
  }

  void resume() {
    if (!paused_) return;
    paused_ = false;
    // Curl may hand over what it held back right here, into target_ (or the drain).
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  }

  void fail(IoError error) {
    done_ = true;
    if (!failure_) failure_ = std::move(error);
  }

  // A transfer that curl has not finished is closed with its connection when removed. One whose
  // reader stopped early (at the expected size, or on an answer it refused) is let run to its
  // end first when little is left of it, so the next request reuses the connection.
  void finish_unread_body() {
    if (done_) return;
    curl_off_t length = -1;
    curl_off_t received = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
    if (length >= 0 && length - received > kDrainLimit) return;
    draining_ = true;
    spill_.clear();
    spill_pos_ = 0;
    resume();
    const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
    (void)drive([&] { return done_ || discarded_ > kDrainLimit || std::chrono::steady_clock::now() >= deadline; },
                kDrainPollMillis);
  }

  static void collect_finished(CURLM* multi) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* owner = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
      if (owner == nullptr) continue;
      owner->done_ = true;
      owner->result_ = msg->data.result;
      if (owner->result_ != CURLE_OK && !owner->failure_) owner->failure_ = owner->transport_failure();
    }
  }

  std::size_t take_spill(std::span<std::uint8_t> buf) {
    const std::size_t n = std::min(buf.size(), spill_.size() - spill_pos_);
    if (n == 0) return 0;
    std::memcpy(buf.data(), spill_.data() + spill_pos_, n);
    spill_pos_ += n;
    if (spill_pos_ == spill_.size()) {
      spill_.clear();
      spill_pos_ = 0;
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    self->headers_done_ = true;
    if (self->draining_) {
      self->discarded_ += static_cast<curl_off_t>(len);
      return len;
    }
    const std::size_t target_room = self->target_.size() - self->filled_;
    const std::size_t spilled = self->spill_.size() - self->spill_pos_;
    // An empty spill always takes the chunk, so a paused transfer can always move again.
    if (len > target_room + (kSpillCapacity - std::min(spilled, kSpillCapacity)) && spilled > 0) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t direct = std::min(len, target_room);
    if (direct > 0) std::memcpy(self->target_.data() + self->filled_, data, direct);
    self->filled_ += direct;
    if (direct < len) {
      if (self->spill_pos_ > 0) {
        self->spill_.erase(self->spill_.begin(), self->spill_.begin() + static_cast<std::ptrdiff_t>(self->spill_pos_));
        self->spill_pos_ = 0;
      }
      self->spill_.insert(self->spill_.end(), data + direct, data + len);
    }
    return len;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    const std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      self->content_length_.reset();
      self->has_location_ = false;
    } else if (trim(line).empty()) {
      self->end_of_header_block();
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = trim(line.substr(0, colon));
      if (iequals(name, "content-length")) self->content_length_ = std::string(line.substr(colon + 1));
      if (iequals(name, "location")) self->has_location_ = true;
    }
    return len;
  }

  // Interim answers (1xx) and redirects that curl follows are not the response we wait for.
  void end_of_header_block() {
    const long code = status();
    if (code >= 100 && code < 200) return;
    if (code >= 300 && code < 400 && has_location_) return;
    headers_done_ = true;
  }

  std::shared_ptr<CurlAgent> agent_;
  std::unique_ptr<CURL, EasyCleanup> easy_;
  bool https_only_ = false;  // the request began at an https address
  std::unique_ptr<curl_slist, SlistCleanup> headers_;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
  bool added_ = false;
  // Set once curl finished the transfer or driving it failed; failure_ then says how, if it did.
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::optional<IoError> failure_;
  bool headers_done_ = false;
  bool has_location_ = false;
  std::optional<std::string> content_length_;
  bool paused_ = false;
  // The caller's buffer during a read, and how much of it is filled.
  std::span<std::uint8_t> target_;
  std::size_t filled_ = 0;
  std::vector<std::uint8_t> spill_;
  std::size_t spill_pos_ = 0;
  // After the reader is released: the rest of the body is counted and dropped.
  bool draining_ = false;
  curl_off_t discarded_ = 0;
};

// The response body, pulled from the network as the caller reads.
class HttpBodyReader final : public ByteReader {
 public:
  explicit HttpBodyReader(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override { return transfer_->read_body(buf); }
  std::optional<std::uint64_t> size_hint() const override {
    const auto& raw = transfer_->content_length();
    return raw ? parse_content_length(*raw) : std::nullopt;
  }

 private:
  std::unique_ptr<Transfer> transfer_;
};

IoResult<std::shared_ptr<CurlAgent>> checked(const std::shared_ptr<CurlAgent>& agent) {
  if (!agent || !agent->multi) return std::unexpected(transport_error(curl_easy_strerror(CURLE_FAILED_INIT)));
  return agent;
}

}  // namespace

std::string_view builtin_trusted_roots() {
  return {reinterpret_cast<const char*>(build_inputs::kTrustedRootsPem), build_inputs::kTrustedRootsPemSize};
}

HttpSource::HttpSource(std::string base_url, std::string trusted_roots, std::chrono::seconds stall_limit)
    : HttpSource(std::move(base_url), stall_limit) {
  agent_->own_roots = std::move(trusted_roots);
}

HttpSource::HttpSource(std::string base_url, std::chrono::seconds stall_limit)
    : base_url_(std::move(base_url)), agent_(std::make_shared<CurlAgent>()) {
  agent_->stall_seconds = static_cast<long>(std::max<std::chrono::seconds::rep>(1, stall_limit.count()));
  if (!curl_ready()) return;
  agent_->multi.reset(curl_multi_init());
  if (agent_->multi) curl_multi_setopt(agent_->multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
}

HttpSource::~HttpSource() = default;

std::string HttpSource::url_for(std::string_view rel) const {
  std::string_view base = base_url_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += rel;
  return url;
}

IoResult<std::unique_ptr<ByteReader>> HttpSource::open_range(std::string_view rel, std::uint64_t offset) {
  ORVANE_ASSIGN_OR_RETURN(auto agent, checked(agent_));
  auto transfer = std::make_unique<Transfer>(std::move(agent));
  ORVANE_TRY(transfer->start(url_for(rel), Transfer::Method::Get, offset));
  ORVANE_TRY(transfer->await_headers());
  const long status = transfer->status();
  if (status == 206 || (status == 200 && offset == 0)) {
    return std::unique_ptr<ByteReader>(std::make_unique<HttpBodyReader>(std::move(transfer)));
  }
  if (status == 200) return std::unexpected(resume_error(IoKind::Other, ResumeOutcome::RestartFromZero));
  if (status == 416) return std::unexpected(resume_error(IoKind::Other, ResumeOutcome::AlreadyComplete));
  if (status >= 400) return std::unexpected(io_other("http " + std::to_string(status)));
  return std::unexpected(io_other("unexpected status " + std::to_string(status)));
}

IoResult<std::optional<std::uint64_t>> HttpSource::len(std::string_view rel) {
  ORVANE_ASSIGN_OR_RETURN(auto agent, checked(agent_));
  auto transfer = std::make_unique<Transfer>(std::move(agent));
  ORVANE_TRY(transfer->start(url_for(rel), Transfer::Method::Head, std::nullopt));
  ORVANE_TRY(transfer->await_done());
  const auto& raw = transfer->content_length();
  if (!raw) return std::optional<std::uint64_t>();
  return parse_content_length(*raw);
}

}  // namespace orvane
