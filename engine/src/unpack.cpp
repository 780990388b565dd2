// Streaming extraction of a zstd-compressed tar stream below the install folder.

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "orvane/engine/bootstrap.hpp"
#include "orvane/engine/install_folder.hpp"
#include "orvane/engine/paths.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/utf8.hpp"
#include "path_steps.hpp"
#include "refusal.hpp"
#include "zstd_reader.hpp"

namespace orvane {
namespace fs = std::filesystem;

namespace {

// Counts the compressed bytes that the decoder pulls, for the unpack phase's progress.
class CountingReader final : public ByteReader {
 public:
  CountingReader(std::unique_ptr<ByteReader> inner, std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : inner_(std::move(inner)), counter_(std::move(counter)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = inner_->read(buf);
    if (n) counter_->fetch_add(*n, std::memory_order_relaxed);
    return n;
  }

 private:
  std::unique_ptr<ByteReader> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReadPtr = std::unique_ptr<archive, ArchiveReadDeleter>;
using ArchiveWritePtr = std::unique_ptr<archive, ArchiveWriteDeleter>;

// The decoded stream, made ahead on a thread of its own while the files are written, as
// `zstd -dc | tar -xf -` would: a few blocks of it wait for the tar reader. What the decoder
// gives, its failure included, reaches the reader in the order it came.
class DecodedAhead {
 public:
  explicit DecodedAhead(std::unique_ptr<ByteReader> decoder) : decoder_(std::move(decoder)) {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks_[i].data = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
      free_.push_back(i);
    }
    thread_ = std::jthread([this] { decode(); });
  }
  ~DecodedAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  DecodedAhead(const DecodedAhead&) = delete;
  DecodedAhead& operator=(const DecodedAhead&) = delete;

  // The next piece of the stream, valid until the next call; empty at the end. The block given
  // by the call before goes back to the decoder.
  IoResult<std::span<const std::uint8_t>> next() {
    std::unique_lock lock(mutex_);
    if (lent_) {
      free_.push_back(*lent_);
      lent_.reset();
      changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !full_.empty() || ended_; });
    if (full_.empty()) {
      if (failure_) return std::unexpected(*failure_);
      return std::span<const std::uint8_t>();
    }
    lent_ = full_.front();
    full_.pop_front();
    const Block& block = blocks_[*lent_];
    return std::span<const std::uint8_t>(block.data.get(), block.size);
  }

 private:
  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kBlockSize = 1 << 20;
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
  };

  void decode() {
    for (;;) {
      std::size_t at = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        at = free_.back();
        free_.pop_back();
      }
      auto n = decoder_->read(std::span<std::uint8_t>(blocks_[at].data.get(), kBlockSize));
      std::lock_guard lock(mutex_);
      if (!n || *n == 0) {
        if (!n) failure_ = std::move(n).error();
        ended_ = true;
        free_.push_back(at);
        changed_.notify_all();
        return;
      }
      blocks_[at].size = *n;
      full_.push_back(at);
      changed_.notify_all();
    }
  }

  std::unique_ptr<ByteReader> decoder_;  // used by the decoding thread alone
  std::array<Block, kBlocks> blocks_;

  // Below: shared with the decoding thread, under `mutex_`.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> full_;     // decoded blocks in stream order
  std::vector<std::size_t> free_;    // blocks the decoder may fill
  std::optional<std::size_t> lent_;  // the block the tar reader holds
  std::optional<IoError> failure_;   // the decoder's failure, after the last full block
  bool ended_ = false;
  bool stop_ = false;
  std::jthread thread_;
};

// What libarchive's read callback pulls from; keeps the decoder's own failure so that it
// reaches the caller unchanged rather than as libarchive's rewording.
struct TarInput {
  DecodedAhead decoded;
  std::optional<IoError> failure;
};

la_ssize_t tar_input_read(archive* a, void* client, const void** buf) {
  auto* input = static_cast<TarInput*>(client);
  auto piece = input->decoded.next();
  if (!piece) {
    archive_set_error(a, EIO, "%s", piece.error().text().c_str());
    input->failure = std::move(piece).error();
    return -1;
  }
  *buf = piece->data();
  return static_cast<la_ssize_t>(piece->size());
}

IoError archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return IoError::with_message(IoKind::Other, text ? text : "archive error");
}

IoError read_failure(archive* reader, TarInput& input) {
  if (input.failure) return *input.failure;
  return archive_failure(reader);
}

// The entry name as a path inside the install folder: root and drive parts dropped, "." steps
// removed, "" for the folder itself; nullopt when a ".." step (or anything else unsafe) is left.
std::optional<std::string> clean_entry_path(std::string_view name) {
  std::vector<std::string_view> parts;
  bool parent_step = false;
  for_each_step(name, [&](std::string_view part, std::size_t) {
    if (parts.empty() && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
      part.remove_prefix(2);
    }
    if (part == "..") parent_step = true;
    if (!part.empty() && part != ".") parts.push_back(part);
  });
  if (parent_step) return std::nullopt;
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  if (!out.empty() && !is_safe_relative_path(out)) return std::nullopt;
  return out;
}

// The names an entry can carry, each in libarchive's three forms.
struct EntryNameForms {
  const char* (*utf8)(archive_entry*);
  const char* (*raw)(archive_entry*);
  const wchar_t* (*wide)(archive_entry*);
};
constexpr EntryNameForms kPathname{archive_entry_pathname_utf8, archive_entry_pathname, archive_entry_pathname_w};
constexpr EntryNameForms kHardlink{archive_entry_hardlink_utf8, archive_entry_hardlink, archive_entry_hardlink_w};
constexpr EntryNameForms kSymlink{archive_entry_symlink_utf8, archive_entry_symlink, archive_entry_symlink_w};

// An entry's name as UTF-8 whatever the process locale; nullopt when it has none. Where paths
// are bytes: libarchive's UTF-8 form, else the raw header bytes when it cannot convert them.
// Where they are UTF-16 (Windows): the UTF-16 form, as libarchive makes its UTF-8 form there
// through the code page, which loses every character outside it.
std::optional<std::string> entry_name(archive_entry* entry, const EntryNameForms& forms) {
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    const wchar_t* wide = forms.wide(entry);
    if (!wide) return std::nullopt;
    return utf16_to_utf8(std::wstring_view(wide));
  } else {
    const char* text = forms.utf8(entry);
    if (!text) text = forms.raw(entry);
    if (!text) return std::nullopt;
    return std::string(text);
  }
}

// The full path of `rel`, a clean path, below the install folder; nullopt should the join leave it.
std::optional<fs::path> target_in(const fs::path& install_dir, const std::string& rel) {
  if (rel.empty()) return install_dir;
  auto joined = join_manifest_path(install_dir, rel);
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

// The disk writer takes names in the system's own form: bytes here, UTF-16 on Windows, where a
// narrow name would be read in the code page and lose every character outside it. One overload
// of each pair serves the system at hand.
[[maybe_unused]] void set_pathname(archive_entry* entry, const char* path) { archive_entry_copy_pathname(entry, path); }
[[maybe_unused]] void set_pathname(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_pathname_w(entry, path);
}
[[maybe_unused]] void set_hardlink(archive_entry* entry, const char* path) { archive_entry_copy_hardlink(entry, path); }
[[maybe_unused]] void set_hardlink(archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_hardlink_w(entry, path);
}
[[maybe_unused]] void set_symlink(archive_entry* entry, const char* target) {
  archive_entry_copy_symlink(entry, target);
}
[[maybe_unused]] void set_symlink(archive_entry* entry, const wchar_t* target) {
  archive_entry_copy_symlink_w(entry, target);
}

// Whether a symlink at `link_rel` (a clean path inside the install folder) with `target` points
// inside the install folder, judged on the text alone from the link's own folder. Absolute and
// drive targets point outside. A ".." after a named step is refused too: that step may itself be
// a link, and then the ".." climbs from wherever that link leads, which the text cannot tell.
bool symlink_stays_inside(std::string_view link_rel, std::string_view target) {
  if (target.empty() || is_separator(target.front())) return false;
  // A colon in any step may name a drive or a volume to Windows.
  if (target.find(':') != std::string_view::npos) return false;
  // Steps available to climb: the folders above the link, up to the install folder.
  std::size_t depth = static_cast<std::size_t>(std::count(link_rel.begin(), link_rel.end(), '/'));
  bool named_step_seen = false;
  bool inside = true;
  for_each_step(target, [&](std::string_view part, std::size_t) {
    if (part == "..") {
      if (named_step_seen || depth == 0) {
        inside = false;
      } else {
        --depth;
      }
    } else if (!part.empty() && part != ".") {
      named_step_seen = true;
    }
  });
  return inside;
}

// Whether the entry at `rel` (a clean path) is a symbolic link, or lies beyond one: a hard link
// made to it would give that link a second name, at another depth, where its text points
// elsewhere. Looked up afresh, as earlier entries may have replaced folders on the way.
bool is_or_lies_beyond_link(InstallFolder& install, std::string_view rel) {
  install.forget_folders();
  const auto at = install.locate(rel);
  if (!at) return is_link_refusal(at.error());
  const auto meta = at->folder.meta(at->name);
  return meta && meta->is_link;
}

enum class EntryAction { Extract, Skip, RefuseSymlink, RefuseHardLink };

// Rewrites the entry's names to paths inside the install folder, or asks for it to be skipped
// (or, for a link that would point out of the install folder, refused).
EntryAction prepare_entry(archive_entry* entry, InstallFolder& install) {
  const fs::path& install_dir = install.path();
  // A hard link's header carries no file type of its own.
  const std::optional<std::string> hardlink = entry_name(entry, kHardlink);
  const auto type = archive_entry_filetype(entry);
  if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    return EntryAction::Skip;  // device nodes, fifos, sockets
  }
  const std::optional<std::string> name = entry_name(entry, kPathname);
  if (!name) return EntryAction::Skip;
  auto rel = clean_entry_path(*name);
  if (!rel) return EntryAction::Skip;
  if (rel->empty() && (hardlink || type != AE_IFDIR)) return EntryAction::Skip;

  std::optional<std::string> link_rel;
  if (hardlink) {
    link_rel = clean_entry_path(*hardlink);
    if (!link_rel || link_rel->empty()) return EntryAction::Skip;
    if (is_or_lies_beyond_link(install, *link_rel)) return EntryAction::RefuseHardLink;
  }
  std::string symlink;
  if (type == AE_IFLNK && !hardlink) {
    const std::optional<std::string> target = entry_name(entry, kSymlink);
    if (!target) return EntryAction::Skip;
    // Later writes into the install folder (this archive's or a sync's) would go through it.
    if (!symlink_stays_inside(*rel, *target)) return EntryAction::RefuseSymlink;
    symlink = *target;
  }

  const std::optional<fs::path> path = target_in(install_dir, *rel);
  const std::optional<fs::path> link_path = link_rel ? target_in(install_dir, *link_rel) : std::nullopt;
  if (!path || (link_rel && !link_path)) return EntryAction::Skip;
  set_pathname(entry, path->c_str());
  if (link_path) set_hardlink(entry, link_path->c_str());
  if (!symlink.empty()) set_symlink(entry, native_path(symlink).c_str());
  return EntryAction::Extract;
}

IoError refused_link(archive_entry* entry, EntryAction action) {
  const std::optional<std::string> name = entry_name(entry, kPathname);
  if (action == EntryAction::RefuseHardLink) {
    const std::optional<std::string> target = entry_name(entry, kHardlink);
    return IoError::with_message(IoKind::InvalidData,
                                 "refusing hard link '" + name.value_or("") + "' to '" + target.value_or("") +
                                     "': a link at another depth may point outside the install folder");
  }
  const std::optional<std::string> target = entry_name(entry, kSymlink);
  std::string text = "refusing symlink '" + name.value_or("") + "' to '" + target.value_or("");
  return IoError::with_message(IoKind::InvalidData, text + "': it points outside the install folder");
}

IoResult<void> copy_entry_data(archive* reader, TarInput& input, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return std::unexpected(read_failure(reader, input));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return std::unexpected(archive_failure(writer));
    }
  }
}

IoResult<void> extract_entry(archive* reader, TarInput& input, archive* writer, archive_entry* entry) {
  if (archive_write_header(writer, entry) < ARCHIVE_WARN) return std::unexpected(archive_failure(writer));
  if (archive_entry_size(entry) > 0) ORVANE_TRY(copy_entry_data(reader, input, writer));
  if (archive_write_finish_entry(writer) < ARCHIVE_WARN) return std::unexpected(archive_failure(writer));
  return {};
}

// Times only: never owners, permission bits beyond the umask, setuid/setgid, or writes
// through a symlink. The writer is handed full paths inside the install folder, so absolute
// names are dealt with by clean_entry_path rather than by libarchive's own refusal.
constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

IoResult<ArchiveWritePtr> open_disk_writer() {
  ArchiveWritePtr writer(archive_write_disk_new());
  if (!writer) return std::unexpected(IoError::out_of_memory());
  if (archive_write_disk_set_options(writer.get(), kExtractFlags) != ARCHIVE_OK) {
    return std::unexpected(archive_failure(writer.get()));
  }
  return writer;
}

IoResult<ArchiveReadPtr> open_tar_reader(TarInput& input) {
  ArchiveReadPtr reader(archive_read_new());
  if (!reader) return std::unexpected(IoError::out_of_memory());
  // An empty stream (no bytes, or only empty frames) is an archive with no entries.
  if (archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      archive_read_support_format_empty(reader.get()) != ARCHIVE_OK) {
    return std::unexpected(archive_failure(reader.get()));
  }
  // Names in plain tar headers are UTF-8, as the tools that pack the client write them. Where
  // paths are bytes those bytes are the names already; where they are UTF-16 (Windows) the
  // reader must be told, or it reads them in the code page.
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    if (archive_read_set_format_option(reader.get(), "tar", "hdrcharset", "UTF-8") != ARCHIVE_OK) {
      return std::unexpected(archive_failure(reader.get()));
    }
  }
  if (archive_read_open(reader.get(), &input, nullptr, tar_input_read, nullptr) != ARCHIVE_OK) {
    return std::unexpected(read_failure(reader.get(), input));
  }
  return reader;
}

IoResult<void> extract_all(std::unique_ptr<ByteReader> decoder, const std::atomic<std::uint64_t>& counter,
                           std::uint64_t total, const fs::path& install_dir, const BootstrapProgressFn& progress) {
  // The install folder without symlinks on the way, so that the secure-symlink check only
  // ever judges links inside it.
  ORVANE_ASSIGN_OR_RETURN(fs::path root, resolved_path(install_dir));
  InstallFolder install(root);
  TarInput input{DecodedAhead(std::move(decoder)), std::nullopt};
  ORVANE_ASSIGN_OR_RETURN(ArchiveWritePtr writer, open_disk_writer());
  ORVANE_ASSIGN_OR_RETURN(ArchiveReadPtr reader, open_tar_reader(input));
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return std::unexpected(read_failure(reader.get(), input));
    const EntryAction action = prepare_entry(entry, install);
    if (action == EntryAction::RefuseSymlink || action == EntryAction::RefuseHardLink) {
      return std::unexpected(refused_link(entry, action));
    }
    if (action == EntryAction::Extract) ORVANE_TRY(extract_entry(reader.get(), input, writer.get(), entry));
    std::uint64_t done = counter.load(std::memory_order_relaxed);
    progress(BootstrapPhase::Unpack, done < total ? done : total, total);
  }
  // Folder times are set last, once nothing more is written inside them.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return std::unexpected(archive_failure(writer.get()));
  return {};
}

}  // namespace

Result<void> unpack_archive(std::unique_ptr<ByteReader> stream, std::uint64_t total, const fs::path& install_dir,
                            std::string_view sentinel, const BootstrapProgressFn& progress) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto counting = std::make_unique<CountingReader>(std::move(stream), counter);
  ORVANE_ASSIGN_OR_RETURN(auto decoder, open_zstd_reader(std::move(counting)));
  ORVANE_TRY(extract_all(std::move(decoder), *counter, total, install_dir, progress));

  if (!holds_sentinel(install_dir, sentinel)) return std::unexpected(refusal::missing_sentinel(sentinel));
  return {};
}

}  // namespace orvane
