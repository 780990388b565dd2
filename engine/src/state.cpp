#include "orvane/engine/state.hpp"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "orvane/json/record.hpp"
#include "orvane/json/writer.hpp"
#include "orvane/platform/fs.hpp"
#include "orvane/platform/memory.hpp"
#include "orvane/platform/native_path.hpp"
#include "orvane/platform/utf8.hpp"

namespace orvane {

namespace {

bool path_before(const FileStateMap::value_type& record, std::string_view path) {
  return std::string_view(record.first) < path;
}
bool same_path(const FileStateMap::value_type& a, const FileStateMap::value_type& b) { return a.first == b.first; }
bool path_order(const FileStateMap::value_type& a, const FileStateMap::value_type& b) { return a.first < b.first; }

// In path order with one record per path, the last given of each.
void sort_keeping_last(std::vector<FileStateMap::value_type>& records) {
  if (std::is_sorted(records.begin(), records.end(), path_order) &&
      std::adjacent_find(records.begin(), records.end(), same_path) == records.end()) {
    return;
  }
  std::stable_sort(records.begin(), records.end(), path_order);
  // Of each run of one path, the last is the one to keep: moved to the run's front, then the rest dropped.
  auto out = records.begin();
  for (auto run = records.begin(); run != records.end();) {
    auto run_end = std::find_if(run, records.end(), [&](const auto& r) { return r.first != run->first; });
    if (out != run_end - 1) *out = std::move(*(run_end - 1));
    ++out;
    run = run_end;
  }
  records.erase(out, records.end());
}

template <class Map, class It>
auto record_from(Map& map, It& next, std::string_view path) -> decltype(&next->second) {
  if (next == map.end() || next->first != path) next = map.lower_bound(path);
  if (next == map.end() || next->first != path) return nullptr;
  return &(next++)->second;
}

}  // namespace

FileState* FileStateMap::find_from(iterator& next, std::string_view path) { return record_from(*this, next, path); }
const FileState* FileStateMap::find_from(const_iterator& next, std::string_view path) const {
  return record_from(*this, next, path);
}

FileStateMap::iterator FileStateMap::lower_bound(std::string_view path) {
  return std::lower_bound(records_.begin(), records_.end(), path, path_before);
}

FileStateMap::const_iterator FileStateMap::lower_bound(std::string_view path) const {
  return std::lower_bound(records_.begin(), records_.end(), path, path_before);
}

FileStateMap::iterator FileStateMap::find(std::string_view path) {
  const auto at = lower_bound(path);
  return at != end() && at->first == path ? at : end();
}

FileStateMap::const_iterator FileStateMap::find(std::string_view path) const {
  const auto at = lower_bound(path);
  return at != end() && at->first == path ? at : end();
}

std::pair<FileStateMap::iterator, bool> FileStateMap::emplace(std::string path, FileState state) {
  const auto at = lower_bound(path);
  if (at != end() && at->first == path) return {at, false};
  return {records_.emplace(at, std::move(path), std::move(state)), true};
}

std::size_t FileStateMap::erase(std::string_view path) {
  const auto found = find(path);
  if (found == end()) return 0;
  records_.erase(found);
  return 1;
}

void FileStateMap::assign_all(std::vector<value_type> records) {
  sort_keeping_last(records);
  if (records_.empty()) {
    records_ = std::move(records);
    return;
  }
  if (records.empty()) return;
  std::vector<value_type> merged;
  merged.reserve(records_.size() + records.size());
  auto old = records_.begin();
  for (value_type& record : records) {
    while (old != records_.end() && old->first < record.first) merged.push_back(std::move(*old++));
    if (old != records_.end() && old->first == record.first) ++old;  // replaced
    merged.push_back(std::move(record));
  }
  std::move(old, records_.end(), std::back_inserter(merged));
  records_ = std::move(merged);
}

void FileStateMap::erase_all(std::span<const std::string> paths) {
  if (paths.empty()) return;
  std::vector<std::string_view> gone(paths.begin(), paths.end());
  std::sort(gone.begin(), gone.end());
  std::erase_if(records_, [&](const value_type& r) { return std::binary_search(gone.begin(), gone.end(), r.first); });
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of each byte as a lowercase hexadecimal digit, 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kLowerHexValue = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (int i = 0; i < 16; ++i) values[static_cast<unsigned char>(kHexDigits[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

}  // namespace

DigestText& DigestText::operator=(const DigestText& other) {
  if (this == &other) return *this;
  bytes_ = other.bytes_;
  as_bytes_ = other.as_bytes_;
  other_ = other.other_ ? std::make_unique<std::string>(*other.other_) : nullptr;
  return *this;
}

void DigestText::assign(std::string_view text) {
  if (text.size() == 2 * bytes_.size()) {
    std::array<std::uint8_t, 32> bytes{};
    std::uint8_t seen = 0;  // gathers the high bits that mark a byte that is no digit
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint8_t high = kLowerHexValue[static_cast<unsigned char>(text[2 * i])];
      const std::uint8_t low = kLowerHexValue[static_cast<unsigned char>(text[2 * i + 1])];
      seen |= high | low;
      bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    if (seen < 0x10) {
      bytes_ = bytes;
      as_bytes_ = true;
      other_.reset();
      return;
    }
  }
  as_bytes_ = false;
  if (text.empty()) {
    other_.reset();
  } else if (other_) {
    other_->assign(text);
  } else {
    other_ = std::make_unique<std::string>(text);
  }
}

std::string_view DigestText::view(std::array<char, 64>& room) const {
  if (!as_bytes_) return other_ ? std::string_view(*other_) : std::string_view();
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    room[2 * i] = kHexDigits[bytes_[i] >> 4];
    room[2 * i + 1] = kHexDigits[bytes_[i] & 0x0F];
  }
  return std::string_view(room.data(), room.size());
}

std::string DigestText::text() const {
  std::array<char, 64> room;
  return std::string(view(room));
}

bool DigestText::operator==(std::string_view text) const {
  std::array<char, 64> room;
  return view(room) == text;
}

bool DigestText::operator==(const DigestText& other) const {
  std::array<char, 64> room;
  return other == view(room);
}

[[nodiscard]] JsonStatus read_json_into(JsonReader& reader, DigestText& out) {
  ORVANE_ASSIGN_OR_RETURN(const std::string_view text, reader.read_string_view());
  out.assign(text);
  return {};
}

static JsonStatus read_json_into(JsonReader& reader, FileState& out);
static JsonStatus read_json_into(JsonReader& reader, PendingRename& out);
static JsonStatus read_json_into(JsonReader& reader, PendingOps& out);

namespace {

JsonStatus read_install_path(JsonReader& reader, LocalState& state) {
  ORVANE_ASSIGN_OR_RETURN(const std::string text, reader.read_string("path string"));
  state.install_path = std::filesystem::path(std::u8string(text.begin(), text.end()));
  return {};
}

// Less than any record with a digest takes in the form save_state writes (its path, the four
// keys with their values, the indents and line ends come to more than 150 bytes).
constexpr std::size_t kSavedRecordBytes = 128;

// Later entries for the same path replace earlier ones.
JsonStatus read_files(JsonReader& reader, LocalState& state) {
  ORVANE_TRY(reader.begin_object());
  std::vector<FileStateMap::value_type> records;
  const auto make_room = [&records](std::size_t room) {
    records.reserve(room);
    advise_dense_use(records.data(), records.capacity() * sizeof(FileStateMap::value_type));
  };
  // Room at once for the records a saved state can hold in what is left of the document (less
  // memory than that text), so that a large state is not held twice while the list grows.
  make_room(reader.bytes_left() / kSavedRecordBytes);
  for (;;) {
    ORVANE_ASSIGN_OR_RETURN(std::optional<std::string> path, reader.next_key());
    if (!path) break;
    ORVANE_TRY(reader.read_colon());
    if (records.size() == records.capacity()) make_room(std::max<std::size_t>(64, 2 * records.capacity()));
    records.emplace_back(std::move(*path), FileState{});
    ORVANE_TRY(read_json_into(reader, records.back().second));
  }
  // A saved state lists its paths in order already: then they are only checked.
  state.files.clear();
  state.files.assign_all(std::move(records));
  return {};
}

constexpr JsonRecord<FileState, 4> kFileState{"struct FileState",
                                              {{
                                                  json_field<&FileState::sha256>("sha256"),
                                                  json_field<&FileState::size>("size"),
                                                  json_field<&FileState::mtime>("mtime"),
                                                  json_field<&FileState::mtime_nanos>("mtimeNanos"),
                                              }}};

constexpr JsonRecord<PendingRename, 2> kPendingRename{
    "struct PendingRename",
    {{
        json_field<&PendingRename::target>("target"),
        json_field<&PendingRename::bak>("bak", JsonPresence::KeyOptional),
    }}};

constexpr JsonRecord<PendingOps, 1> kPendingOps{"struct PendingOps",
                                                {{
                                                    json_field<&PendingOps::renames>("renames"),
                                                }}};

constexpr JsonRecord<LocalState, 5> kLocalState{
    "struct LocalState",
    {{
        {"installPath", JsonPresence::Required, &read_install_path},
        json_field<&LocalState::current_version>("currentVersion"),
        {"files", JsonPresence::Defaulted, &read_files},
        json_field<&LocalState::last_sync>("lastSync", JsonPresence::Defaulted),
        json_field<&LocalState::pending_ops>("pendingOps", JsonPresence::Defaulted),
    }}};

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";
// What the state's writer hands to the file at a time.
constexpr std::size_t kStatePiece = 256 * 1024;

// The path as UTF-8 text, or nothing when it holds bytes (or UTF-16 units) that are no text.
std::optional<std::string> path_text(const std::filesystem::path& path) {
  try {
    const std::u8string u8 = path.u8string();
    std::string text(u8.begin(), u8.end());
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

static JsonStatus read_json_into(JsonReader& reader, FileState& out) {
  ORVANE_ASSIGN_OR_RETURN(out, read_json_record(reader, kFileState));
  return {};
}
static JsonStatus read_json_into(JsonReader& reader, PendingRename& out) {
  ORVANE_ASSIGN_OR_RETURN(out, read_json_record(reader, kPendingRename));
  return {};
}
static JsonStatus read_json_into(JsonReader& reader, PendingOps& out) {
  ORVANE_ASSIGN_OR_RETURN(out, read_json_record(reader, kPendingOps));
  return {};
}

JsonResult<LocalState> state_from_slice(std::span<const std::uint8_t> bytes) {
  return read_json_document(bytes, kLocalState);
}

namespace {

// The pretty form, key by key. `piece_done` is called after each file's record, and writing
// stops when it answers false.
template <class PieceDone>
void write_state(JsonWriter& w, const LocalState& state, std::string_view install_path, PieceDone&& piece_done) {
  std::array<char, 64> digest_room;
  w.begin_object();
  w.key("installPath").string(install_path);
  w.key("currentVersion").uint(state.current_version);
  w.key("files").begin_object();
  for (const auto& [path, file] : state.files) {  // in the byte order of the keys
    w.key(path).begin_object();
    w.key("sha256").string(file.sha256.view(digest_room));
    w.key("size").uint(file.size);
    w.key("mtime").integer(file.mtime);
    w.key("mtimeNanos").uint(file.mtime_nanos);
    w.end_object();
    if (!piece_done()) return;
  }
  w.end_object();
  if (state.last_sync) w.key("lastSync").uint(*state.last_sync);
  if (state.pending_ops) {
    w.key("pendingOps").begin_object();
    w.key("renames").begin_array();
    for (const PendingRename& rename : state.pending_ops->renames) {
      w.begin_object();
      w.key("target").string(rename.target);
      w.key("bak");
      if (rename.bak) {
        w.string(*rename.bak);
      } else {
        w.null();
      }
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
}

}  // namespace

JsonResult<std::string> state_to_json(const LocalState& state) {
  const std::optional<std::string> install_path = path_text(state.install_path);
  if (!install_path) return std::unexpected(JsonError{std::string(kInvalidPath)});

  // Counted first, so that the document is built in one buffer that never moves.
  const auto whole = [] { return true; };
  JsonWriter counter = JsonWriter::counting(JsonWriter::Style::Pretty);
  write_state(counter, state, *install_path, whole);
  JsonWriter w(JsonWriter::Style::Pretty);
  w.reserve(counter.size());
  write_state(w, state, *install_path, whole);
  assert(w.size() == counter.size());
  return w.take();
}

Result<LocalState> load_state(const std::filesystem::path& path) {
  IoResult<File> file = File::open_read(path);
  if (!file) {
    if (file.error().is_not_found()) return LocalState{};
    return std::unexpected(std::move(file).error());
  }
  // Read as it comes, never held whole beside the records it becomes; a read failure on the
  // way stands for the reader's error.
  const auto meta = file->meta();
  std::optional<IoError> failure;
  JsonReader reader(
      [&](std::span<std::uint8_t> buf) -> std::size_t {
        auto n = file->read(buf);
        if (n) return *n;
        failure = std::move(n).error();
        return 0;
      },
      meta ? meta->size : 0);
  JsonResult<LocalState> state = read_json_record(reader, kLocalState);
  if (state) {
    if (auto finished = reader.finish(); !finished) state = std::unexpected(std::move(finished).error());
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (!state) return std::unexpected(std::move(state).error());
  return std::move(*state);
}

Result<void> save_state(const LocalState& state, const std::filesystem::path& path) {
  // The folders on the way.
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) ORVANE_TRY(create_folders(folder));
  // The temporary sibling: "state.json" -> "state.json.tmp", "state" -> "state.json.tmp".
  std::filesystem::path temporary = path.filename();
  temporary.replace_extension("json.tmp");
  // The one thing that can make the document fail, judged before anything is written.
  const std::optional<std::string> install_path = path_text(state.install_path);
  if (!install_path) return std::unexpected(JsonError{std::string(kInvalidPath)});
  // Written in full and on the disk before it takes the old file's place, and the
  // folder flushed after, so that the move itself survives a power cut. The document goes out
  // in pieces through one buffer: a large state is never held twice.
  const ContentMaker make = [&](const ContentSink& sink) -> IoResult<void> {
    JsonWriter w(JsonWriter::Style::Pretty);
    w.reserve(kStatePiece + kStatePiece / 8);
    IoResult<void> written;
    const auto hand_over = [&] {
      written = sink(w.text());
      w.drop_text();
      return written.has_value();
    };
    write_state(w, state, *install_path, [&] { return w.size() < kStatePiece || hand_over(); });
    if (!written) return written;
    hand_over();
    return written;
  };
  ORVANE_TRY(replace_file(path, native_text(temporary), make, Durability::OnDisk));
  return {};
}

}  // namespace orvane
