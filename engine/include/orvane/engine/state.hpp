#pragma once
// The local patch state kept in "state.json".

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/engine/error.hpp"

namespace orvane {

// The digest text of a state record, held as the 32 bytes it spells when it is 64 lowercase
// hexadecimal digits (every digest a commit records is, as the manifest gives it) and as the text
// itself otherwise, so that a large state holds no string per digest. Any text reads back as given.
class DigestText {
 public:
  DigestText() = default;
  DigestText(std::string_view text) { assign(text); }  // NOLINT: a text is a digest text
  DigestText(const char* text) : DigestText(std::string_view(text)) {}
  DigestText(const std::string& text) : DigestText(std::string_view(text)) {}
  DigestText(const DigestText& other) { *this = other; }
  DigestText& operator=(const DigestText& other);
  DigestText(DigestText&&) noexcept = default;
  DigestText& operator=(DigestText&&) noexcept = default;

  void assign(std::string_view text);
  // The text, spelled into `room` when it is held as bytes; valid while both live unchanged.
  [[nodiscard]] std::string_view view(std::array<char, 64>& room) const;
  [[nodiscard]] std::string text() const;
  operator std::string() const { return text(); }  // NOLINT: as the text it stands for

  // The same text, byte for byte.
  [[nodiscard]] bool operator==(std::string_view text) const;
  [[nodiscard]] bool operator==(const std::string& text) const { return *this == std::string_view(text); }
  [[nodiscard]] bool operator==(const char* text) const { return *this == std::string_view(text); }
  [[nodiscard]] bool operator==(const DigestText& other) const;

 private:
  std::array<std::uint8_t, 32> bytes_{};
  bool as_bytes_ = false;
  std::unique_ptr<std::string> other_;  // any other text; none for the empty text
};

struct FileState {
  DigestText sha256;              // the manifest's digest of the file when it was committed
  std::uint64_t size = 0;         // its size then
  std::int64_t mtime = 0;         // its write time then: whole seconds since 1970 (RecordedTime)
  std::uint32_t mtime_nanos = 0;  // and the nanoseconds within that second
  bool operator==(const FileState&) const = default;
};

// The state's file records by install-relative path, in the byte order of the paths, held in
// one array: a lookup is a binary search and a walk goes in order, with no allocation per
// record. Adding a path moves the records after it, so whoever adds many hands them over at
// once (assign_all, erase_all).
class FileStateMap {
 public:
  using value_type = std::pair<std::string, FileState>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  [[nodiscard]] iterator begin() { return records_.begin(); }
  [[nodiscard]] iterator end() { return records_.end(); }
  [[nodiscard]] const_iterator begin() const { return records_.begin(); }
  [[nodiscard]] const_iterator end() const { return records_.end(); }
  [[nodiscard]] std::size_t size() const { return records_.size(); }
  [[nodiscard]] bool empty() const { return records_.empty(); }
  void clear() { records_.clear(); }

  // The first record whose path does not sort before `path`.
  [[nodiscard]] iterator lower_bound(std::string_view path);
  [[nodiscard]] const_iterator lower_bound(std::string_view path) const;
  // The record of `path`, or end().
  [[nodiscard]] iterator find(std::string_view path);
  [[nodiscard]] const_iterator find(std::string_view path) const;
  [[nodiscard]] bool contains(std::string_view path) const { return find(path) != end(); }
  // The record of `path`, or null, for a walk that asks in about the order the records are kept:
  // the record at `next` is tried first, and only a path elsewhere costs a search. `next` moves
  // past the record found, or to where `path` would go.
  [[nodiscard]] FileState* find_from(iterator& next, std::string_view path);
  [[nodiscard]] const FileState* find_from(const_iterator& next, std::string_view path) const;
  // Adds the record unless `path` has one; the record of `path`, and whether it was added.
  std::pair<iterator, bool> emplace(std::string path, FileState state);
  // Removes the record of `path`; how many went (0 or 1).
  std::size_t erase(std::string_view path);

  // Puts every record in as one insert-or-replace after another would: a later record of a
  // path replaces an earlier one and the one that was there.
  void assign_all(std::vector<value_type> records);
  // Removes the records of all these paths.
  void erase_all(std::span<const std::string> paths);

  bool operator==(const FileStateMap&) const = default;

 private:
  std::vector<value_type> records_;  // ascending by path, one per path
};

struct PendingRename {
  std::string target;
  std::optional<std::string> bak;
  bool operator==(const PendingRename&) const = default;
};

struct PendingOps {
  std::vector<PendingRename> renames;
  bool operator==(const PendingOps&) const = default;
};

struct LocalState {
  std::filesystem::path install_path;      // the install folder the records describe
  std::uint64_t current_version = 0;       // the release last committed; 0 before the first
  FileStateMap files;                      // each committed file's digest, size and write time
  std::optional<std::uint64_t> last_sync;  // seconds since 1970 of the last commit
  std::optional<PendingOps> pending_ops;   // kept for the file format; read, cleared at commit, never replayed
  bool operator==(const LocalState&) const = default;
};

// Strict read of one whole document, each record in the object or the array form.
[[nodiscard]] std::expected<LocalState, JsonError> state_from_slice(std::span<const std::uint8_t> bytes);
// The exact pretty form written to disk (no final line feed). Failure: an install path that is
// not valid UTF-8.
[[nodiscard]] std::expected<std::string, JsonError> state_to_json(const LocalState& state);
// Missing file: the empty state, nothing created. Other read failure: Io. Bad document: Json.
[[nodiscard]] Result<LocalState> load_state(const std::filesystem::path& path);
// Durable replace through "<name>.json.tmp": write, fsync, rename, fsync the folder. The folders
// on the way are made first. Failure: Io, or Json (nothing written) from state_to_json.
[[nodiscard]] Result<void> save_state(const LocalState& state, const std::filesystem::path& path);

}  // namespace orvane
