#pragma once
// Content sources: everything read from the patch origin passes through ContentSource.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/platform/io_error.hpp"

namespace orvane {

// Owned, sequential, read-only; releases its file or response when destroyed.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Bytes placed into `buf`; 0 only at the end of the content.
  [[nodiscard]] virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
  // The bytes still to come when the source says so (a file's size, a Content-Length), for
  // sizing a buffer only: the content may end sooner or run on.
  [[nodiscard]] virtual std::optional<std::uint64_t> size_hint() const { return std::nullopt; }
};

class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // A reader of `rel` (origin-relative, as the manifest writes it) from byte `offset` on. An
  // origin that cannot resume at `offset` says so with a ResumeOutcome error (resume_error).
  [[nodiscard]] virtual IoResult<std::unique_ptr<ByteReader>> open_range(std::string_view rel,
                                                                         std::uint64_t offset) = 0;
  // The length of `rel` when the origin tells it, nullopt when it does not.
  [[nodiscard]] virtual IoResult<std::optional<std::uint64_t>> len(std::string_view rel) = 0;
};

// How an HTTP origin answered a ranged request past byte 0: with the whole body (200), so the
// copy starts again from 0, or with "range not satisfiable" (416), so the partial file is whole.
enum class ResumeOutcome : std::uint8_t { RestartFromZero = 0, AlreadyComplete = 1 };

// The enumerator's name, "RestartFromZero" or "AlreadyComplete".
[[nodiscard]] std::string_view resume_outcome_debug_name(ResumeOutcome outcome);
// The text of the error that carries `outcome`.
[[nodiscard]] std::string_view resume_outcome_text(ResumeOutcome outcome);
// An I/O error of `kind` carrying `outcome` as its typed payload.
[[nodiscard]] IoError resume_error(IoKind kind, ResumeOutcome outcome);
// The outcome an error carries, recognised by the payload's type alone.
[[nodiscard]] std::optional<ResumeOutcome> resume_outcome_of(const IoError& error);

// The files below a local folder. `rel` loses its leading "/" characters and must then be a safe
// relative path, else invalid input; links are followed. A missing file fails with not-found.
class LocalDirSource final : public ContentSource {
 public:
  explicit LocalDirSource(std::filesystem::path root) : root_(std::move(root)) {}
  // FileReader::open on the file: never a ResumeOutcome.
  IoResult<std::unique_ptr<ByteReader>> open_range(std::string_view rel, std::uint64_t offset) override;
  // The file's size.
  IoResult<std::optional<std::uint64_t>> len(std::string_view rel) override;
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The PEM root certificates embedded at build time: the only ones an HttpSource trusts by default.
[[nodiscard]] std::string_view builtin_trusted_roots();

// The connection cache an HTTP source keeps (source_http.cpp).
struct CurlAgent;

// Reads of its body fill the caller's buffer, returning early only at the body's end; a transfer
// cut or stalled mid-read returns what it placed, and the error comes with the next read.
class HttpSource final : public ContentSource {
 public:
  // HTTPS servers are checked against builtin_trusted_roots() alone, never the system store.
  // A transfer that delivers no byte for `stall_limit` fails with a transport error.
  explicit HttpSource(std::string base_url, std::chrono::seconds stall_limit = std::chrono::seconds(60));
  // The same, trusting only the PEM certificates in `trusted_roots`.
  HttpSource(std::string base_url, std::string trusted_roots,
             std::chrono::seconds stall_limit = std::chrono::seconds(60));
  ~HttpSource() override;
  HttpSource(const HttpSource&) = delete;
  HttpSource& operator=(const HttpSource&) = delete;

  // GET url_for(rel) with "Range: bytes=<offset>-". 206, or 200 for offset 0: the body's reader;
  // 200 past 0: RestartFromZero; 416: AlreadyComplete; another status of 400 or more: "http N";
  // any other: "unexpected status N". A failure of the transfer itself: "transport: ...".
  IoResult<std::unique_ptr<ByteReader>> open_range(std::string_view rel, std::uint64_t offset) override;
  // HEAD url_for(rel): its Content-Length whatever the status, nullopt when there is none or it is
  // no decimal number. A failure of the transfer itself: "transport: ...".
  IoResult<std::optional<std::uint64_t>> len(std::string_view rel) override;
  [[nodiscard]] const std::string& base_url() const { return base_url_; }
  // base_url without its trailing slashes, then `rel` unchanged.
  [[nodiscard]] std::string url_for(std::string_view rel) const;

 private:
  std::string base_url_;
  std::shared_ptr<CurlAgent> agent_;
};

}  // namespace orvane
