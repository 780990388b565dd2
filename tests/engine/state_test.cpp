/*
 * Checks how a LocalState becomes JSON text (state_to_json), is read back from bytes
 * (state_from_slice) or from a file (load_state), and is written to disk (save_state) through a
 * state.json.tmp file in the target's folder that is then moved onto the target. Writing tests pin
 * the exact layout: two-space indents, file keys in byte order, and lastSync and pendingOps left
 * out when absent. Reading tests pin each refusal's message and line, and the outcome helper makes
 * every reading case also pass through a real file so both readers must agree. FileStateMap's bulk
 * insert and erase are checked against one-at-a-time behaviour, and round trips compare states and
 * bytes.
 */
#include "orvane/engine/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orvane/json/writer.hpp"
#include "state_records.hpp"
#include "test_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Views the text's own bytes without copying, so the span is only valid while the viewed
// characters live; outcome keeps doc alive for the whole call.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Building from std::u8string makes fs::path take the bytes as UTF-8 on every platform, rather
// than in the narrow native encoding, so non-ASCII test paths mean the same thing everywhere.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Sixty-four lowercase hexadecimal digits, the form the digest tests call compact; other tests
// derive malformed digests from it.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// One file record, lastSync set and no pending operations; its exact JSON is pinned in
// TheOneFileExampleIsThirteenLines.
LocalState example_state() {
  LocalState s;
  s.install_path = utf8_path("C:\\Games\\Client");
  s.current_version = 42;
  s.files.emplace("Data/a.MPQ", FileState{kDigest, 1024, 1700000000, 123456700});
  s.last_sync = 1700000100;
  return s;
}

// "ok", or the message and the line of the reading failure. Loading the document from a file,
// read as it arrives, must come to the same state or the same failure at the same place.
std::string outcome(std::string_view doc) {
  // The in-memory parse is the reference result; the file load below must agree with it.
  auto state = state_from_slice(bytes(doc));
  test::TempDir dir;
  // Writing the same bytes to disk sends load_state through its file-reading path, so both readers
  // are held to the same rules.
  test::write_file(dir / "state.json", doc);
  auto loaded = load_state(dir / "state.json");
  // load_state reports through patch_error_text, which prefixes "json error: " to the same text
  // the slice reader gives, position included.
  EXPECT_EQ(loaded ? "ok" : patch_error_text(loaded.error()), state ? "ok" : "json error: " + state.error().text())
      << doc;
  // When both succeed they must produce equal states, not merely both succeed.
  EXPECT_TRUE(!loaded || !state || *loaded == *state) << doc;
  if (state) return "ok";
  // Only the message and line are returned, so the case table below does not depend on column
  // numbers.
  return state.error().message + " @" + std::to_string(state.error().line);
}

// Thirteen lines of text means twelve newlines, so nothing follows the closing brace.
TEST(StateWrite, TheOneFileExampleIsThirteenLines) {
  auto text = state_to_json(example_state());
  ASSERT_TRUE(text) << text.error().text();
  // Members come in the order installPath, currentVersion, files, lastSync, and each backslash of
  // the path is escaped to two.
  EXPECT_EQ(*text,
            "{\n"
            "  \"installPath\": \"C:\\\\Games\\\\Client\",\n"
            "  \"currentVersion\": 42,\n"
            "  \"files\": {\n"
            "    \"Data/a.MPQ\": {\n"
            "      \"sha256\": \"" +
                kDigest +
                "\",\n"
                "      \"size\": 1024,\n"
                "      \"mtime\": 1700000000,\n"
                "      \"mtimeNanos\": 123456700\n"
                "    }\n"
                "  },\n"
                "  \"lastSync\": 1700000100\n"
                "}");
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 12);
}

TEST(StateWrite, OptionalMembersAndPendingOps) {
  LocalState empty;
  // An absent lastSync and pendingOps are left out entirely, an empty files map is written as {}
  // on one line, and an empty path as "".
  EXPECT_EQ(*state_to_json(empty),
            "{\n"
            "  \"installPath\": \"\",\n"
            "  \"currentVersion\": 0,\n"
            "  \"files\": {}\n"
            "}");

  LocalState pending;
  pending.install_path = "/games/client";
  pending.current_version = 3;
  // Presence, not value, decides whether lastSync is written, so 0 still appears.
  pending.last_sync = 0;
  // The second rename has no backup name, which is written as null rather than left out.
  pending.pending_ops = PendingOps{{{"Data/a.MPQ", "Data/a.MPQ.bak"}, {"Wow.exe", std::nullopt}}};
  EXPECT_EQ(*state_to_json(pending),
            "{\n"
            "  \"installPath\": \"/games/client\",\n"
            "  \"currentVersion\": 3,\n"
            "  \"files\": {},\n"
            "  \"lastSync\": 0,\n"
            "  \"pendingOps\": {\n"
            "    \"renames\": [\n"
            "      {\n"
            "        \"target\": \"Data/a.MPQ\",\n"
            "        \"bak\": \"Data/a.MPQ.bak\"\n"
            "      },\n"
            "      {\n"
            "        \"target\": \"Wow.exe\",\n"
            "        \"bak\": null\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");

  LocalState no_renames;
  // Present but empty pending operations are still written, with renames as an empty array.
  no_renames.pending_ops = PendingOps{};
  EXPECT_EQ(*state_to_json(no_renames),
            "{\n"
            "  \"installPath\": \"\",\n"
            "  \"currentVersion\": 0,\n"
            "  \"files\": {},\n"
            "  \"pendingOps\": {\n"
            "    \"renames\": []\n"
            "  }\n"
            "}");
}

TEST(StateWrite, FileKeysInByteOrderWithEscapes) {
  LocalState s;
  // Keys differing only in case, keys needing escapes, a control character and a UTF-8 key,
  // inserted out of order.
  for (const char* key :
       {"data/a.bin", "Data/a.bin", "Data/B.bin", "tab\there", "q\"b\\s", "ctl\x01", "caf\xC3\xA9/x"}) {
    // A negative mtime checks that signed values are written with their sign.
    s.files.emplace(key, FileState{"h", 1, -5, 100});
  }
  auto text = state_to_json(s);
  ASSERT_TRUE(text);
  const std::string_view order[] = {R"("Data/B.bin")",
                                    R"("Data/a.bin")",
                                    R"("caf)"
                                    "\xC3\xA9"
                                    R"(/x")",
                                    R"("ctl\u0001")",
                                    R"("data/a.bin")",
                                    R"("q\"b\\s")",
                                    R"("tab\there")"};
  std::size_t last = 0;
  for (std::string_view key : order) {
    // Appending ": {" ensures the match is the map key itself and not the same text inside another
    // string.
    const std::size_t at = text->find(std::string(key) + ": {");
    ASSERT_NE(at, std::string::npos) << key << " in\n" << *text;
    // Each key must appear strictly after the previous one, which proves the order above.
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_NE(text->find("\"mtime\": -5,"), std::string::npos);
}

TEST(StateWrite, InstallPathThatIsNoTextIsRefused) {
  LocalState s;
  // Bytes that are no UTF-8 where paths are bytes; an unpaired surrogate where they are UTF-16.
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    s.install_path = fs::path(std::wstring(L"/games/") + static_cast<wchar_t>(0xD800));
  } else {
    s.install_path = fs::path(std::string("/games/\xFF\xFE"));
  }
  auto text = state_to_json(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");

  test::TempDir dir;
  const fs::path target = dir / "data/state.json";
  // The same failure comes out of save_state wrapped as a json error.
  auto saved = save_state(s, target);
  ASSERT_FALSE(saved);
  EXPECT_EQ(patch_error_text(saved.error()), "json error: path contains invalid UTF-8 characters");
  // The parent folder is created before the text is produced, but when the conversion fails
  // neither the target nor a temporary file is left in it.
  EXPECT_TRUE(fs::is_directory(dir / "data"));
  EXPECT_TRUE(fs::is_empty(dir / "data"));
}

TEST(StateRead, ReadingRulesGiveTheirMessages) {
  struct Case {
    std::string doc;
    std::string want;
  };
  const std::string file = R"({"sha256":"h","size":1,"mtime":2,"mtimeNanos":3})";
  // Holds the two required members with a trailing comma, so each case only appends the member it
  // tests and the closing brace.
  const std::string head = R"({"installPath":"p","currentVersion":1,)";
  // Each row pairs a document with "ok" or "message @line". The rows show these rules: a leading
  // BOM is refused; a duplicate member is reported on its own line; null is allowed only for
  // lastSync and pendingOps; records accept array form of exact length (FileState 4, PendingRename
  // 2 with bak then required, PendingOps 1, LocalState 2 to 5); repeated file keys are accepted;
  // floats and out-of-range integers are refused for integer members; and unknown keys with any
  // values, even deeply nested ones, are skipped.
  const Case cases[] = {
      {"", "EOF while parsing a value @1"},
      {"\xEF\xBB\xBF{\"installPath\":\"p\",\"currentVersion\":1}", "expected value @1"},
      {R"({"installPath":"p","currentVersion":1})", "ok"},
      {R"({})", "missing field `installPath` @1"},
      {R"({"installPath":"p"})", "missing field `currentVersion` @1"},
      {"{\n\"currentVersion\":1,\n\"currentVersion\":1}", "duplicate field `currentVersion` @3"},
      {head + R"("lastSync":null,"pendingOps":null})", "ok"},
      {head + R"("files":null})", "invalid type: null, expected a map @1"},
      {head + R"("files":[]})", "invalid type: sequence, expected a map @1"},
      {head + R"("pendingOps":{"renames":[{"target":"t","bak":null},{"target":"u"}]}})", "ok"},
      {head + R"("pendingOps":{"renames":[["t"]]}})",
       "invalid length 1, expected struct PendingRename with 2 elements @1"},
      {head + R"("pendingOps":{"renames":[["t",null]]}})", "ok"},
      {head + R"("pendingOps":{}})", "missing field `renames` @1"},
      {head + R"("pendingOps":[]})", "invalid length 0, expected struct PendingOps with 1 element @1"},
      {head + R"("pendingOps":{"renames":null}})", "invalid type: null, expected a sequence @1"},
      {head + R"("pendingOps":{"renames":[{"bak":"b"}]}})", "missing field `target` @1"},
      {head + R"("pendingOps":{"renames":[{"target":7}]}})", "invalid type: integer `7`, expected a string @1"},
      {head + R"("pendingOps":"x"})", "invalid type: string \"x\", expected struct PendingOps @1"},
      {head + R"("files":{"a":null}})", "invalid type: null, expected struct FileState @1"},
      {head + R"("files":{"a":{"sha256":"h","size":1,"mtime":2}}})", "missing field `mtimeNanos` @1"},
      {head + R"("files":{"a":["h",1,2]}})", "invalid length 3, expected struct FileState with 4 elements @1"},
      {head + R"("files":{"a":["h",1,2,3]}})", "ok"},
      {head + R"("files":{"a":["h",1,2,3,4]}})", "trailing characters @1"},
      {head + R"("files":{"a":{"sha256":"h","size":1,"mtime":-9223372036854775808,"mtimeNanos":4294967295}}})", "ok"},
      {head + R"("files":{"a":{"sha256":"h","size":1,"mtime":9223372036854775808,"mtimeNanos":0}}})",
       "invalid value: integer `9223372036854775808`, expected i64 @1"},
      {head + R"("files":{"a":{"sha256":"h","size":1,"mtime":0,"mtimeNanos":4294967296}}})",
       "invalid value: integer `4294967296`, expected u32 @1"},
      {head + R"("files":{"a":{"sha256":"h","size":-1,"mtime":0,"mtimeNanos":0}}})",
       "invalid value: integer `-1`, expected u64 @1"},
      {head + R"("files":{"a":{"sha256":null,"size":1,"mtime":0,"mtimeNanos":0}}})",
       "invalid type: null, expected a string @1"},
      {head + R"("files":{"a":)" + file + R"(,"a":)" + file + "}}", "ok"},
      {R"({"installPath":"p","currentVersion":1.0})", "invalid type: floating point `1.0`, expected u64 @1"},
      {R"({"installPath":"p","currentVersion":1e3})", "invalid type: floating point `1000.0`, expected u64 @1"},
      {R"({"installPath":"p","currentVersion":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 @1"},
      {R"({"installPath":7,"currentVersion":1})", "invalid type: integer `7`, expected path string @1"},
      {R"({"installPath":null,"currentVersion":1})", "invalid type: null, expected path string @1"},
      {R"({"installPath":"","currentVersion":1})", "ok"},
      {head + R"("lastSync":-1})", "invalid value: integer `-1`, expected u64 @1"},
      {head + R"("lastSync":"1"})", "invalid type: string \"1\", expected u64 @1"},
      {"null", "invalid type: null, expected struct LocalState @1"},
      {"\"p\"", "invalid type: string \"p\", expected struct LocalState @1"},
      {R"({"installPath":"p","currentVersion":1} x)", "trailing characters @1"},
      {"{\"installPath\":\"p\",\"currentVersion\":1}\n\r\n \t", "ok"},
      // Unknown keys at any level, any value, any number of times.
      {R"({"x":1,"x":[{"y":[[[]]]}],"installPath":"p","currentVersion":1,"files":{"a":{"sha256":"h","size":1,)"
       R"("mtime":2,"mtimeNanos":3,"more":{"deep":null}}},"pendingOps":{"renames":[{"target":"t","z":"\ud800"}],"w":1}})",
       "ok"},
      // Array form.
      {R"(["C:\\Games",4])", "ok"},
      {R"(["C:\\Games"])", "invalid length 1, expected struct LocalState with 5 elements @1"},
      {R"([])", "invalid length 0, expected struct LocalState with 5 elements @1"},
      {R"(["p",4,{},null,null])", "ok"},
      {R"(["p",4,{},null,null,1])", "trailing characters @1"},
      {R"(["p",4,{},null,null,])", "trailing comma @1"},
      {std::string(R"({"pad":)") + std::string(200, '[') + std::string(200, ']') +
           R"(,"installPath":"p","currentVersion":1})",
       "ok"},
  };
  // Each row goes through outcome, so every case is also checked through load_state.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.doc), c.want) << "document: " << c.doc;
  }
}

TEST(StateRead, DefaultsAndLaterPathKeysWin) {
  // Members may come in any order, and files, lastSync and pendingOps take their defaults when
  // missing.
  auto minimal = state_from_slice(bytes(R"({"currentVersion":9,"installPath":"D:\\wow"})"));
  ASSERT_TRUE(minimal);
  LocalState want;
  want.install_path = utf8_path("D:\\wow");
  want.current_version = 9;
  EXPECT_EQ(*minimal, want);

  // The two-element array form fills only the required members and leaves the rest at their
  // defaults.
  auto array = state_from_slice(bytes(R"(["C:\\Games",4])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->install_path, utf8_path("C:\\Games"));
  EXPECT_EQ(array->current_version, 4u);
  EXPECT_TRUE(array->files.empty());
  EXPECT_FALSE(array->last_sync.has_value());
  EXPECT_FALSE(array->pending_ops.has_value());

  // The same key twice, first in object form and then in array form: the later record replaces the
  // earlier one.
  auto twice = state_from_slice(bytes(R"({"installPath":"p","currentVersion":1,"files":{)"
                                      R"("a":{"sha256":"old","size":1,"mtime":1,"mtimeNanos":1},)"
                                      R"("a":["new",2,2,2]}})"));
  ASSERT_TRUE(twice) << twice.error().text();
  ASSERT_EQ(twice->files.size(), 1u);
  EXPECT_EQ(test::record_of(twice->files, "a"), (FileState{"new", 2, 2, 2}));

  // Paths in any order, a repeat among them: the map comes out in byte order, the later record kept.
  auto unordered = state_from_slice(bytes(R"({"installPath":"p","currentVersion":1,"files":{)"
                                          R"("c":["c",3,3,3],"a":["old",1,1,1],"b":["b",2,2,2],"a":["a",1,1,1]}})"));
  ASSERT_TRUE(unordered) << unordered.error().text();
  const std::vector<FileStateMap::value_type> in_order = {
      {"a", FileState{"a", 1, 1, 1}}, {"b", FileState{"b", 2, 2, 2}}, {"c", FileState{"c", 3, 3, 3}}};
  // Comparing the whole iteration as pairs checks both the byte order and that "a" holds the later
  // record.
  EXPECT_EQ(std::vector<FileStateMap::value_type>(unordered->files.begin(), unordered->files.end()), in_order);

  // A rename without bak, one with an explicit null bak, and one in array form all read into the
  // same PendingRename type.
  auto bak = state_from_slice(bytes(R"({"installPath":"p","currentVersion":1,"pendingOps":{"renames":)"
                                    R"([{"target":"t","bak":null},{"target":"u"},["v","v.bak"]]}})"));
  ASSERT_TRUE(bak) << bak.error().text();
  ASSERT_TRUE(bak->pending_ops);
  EXPECT_EQ(bak->pending_ops->renames,
            (std::vector<PendingRename>{{"t", std::nullopt}, {"u", std::nullopt}, {"v", "v.bak"}}));
}

TEST(StateRead, RecordsWrittenTighterThanASaveWritesThemAllLoad) {
  // Records in the array form, far shorter than a saved record, more than the room made for them.
  std::string doc = R"({"installPath":"p","currentVersion":1,"files":{)";
  constexpr int kRecords = 5000;
  // Each record in array form with an empty digest, numbered "0" to "4999".
  for (int i = 0; i < kRecords; ++i) doc += (i ? "," : "") + ("\"" + std::to_string(i) + "\":[\"\",1,2,3]");
  doc += "}}";
  auto state = state_from_slice(bytes(doc));
  ASSERT_TRUE(state) << state.error().text();
  ASSERT_EQ(state->files.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(test::record_of(state->files, "4999"), (FileState{"", 1, 2, 3}));
  EXPECT_EQ(state->files.begin()->first, "0");
  // Keys compare as text, so "4999" sorts before "999" because '4' is below '9'.
  EXPECT_EQ(std::prev(state->files.end())->first, "999");  // byte order, not number order
}

TEST(FileStateMap, AddsAndRemovesManyAtOnceAsOneAtATimeWould) {
  // The record's size carries n, so the walk below can tell which of several records under one key
  // was kept.
  const auto record = [](std::uint64_t n) { return FileState{"sha" + std::to_string(n), n, 0, 0}; };
  FileStateMap map;
  map.emplace("m", record(1));
  map.emplace("c", record(2));
  map.emplace("x", record(3));
  // Out of order, a repeat among them, one replacing a record that was there.
  map.assign_all({{"q", record(4)}, {"a", record(5)}, {"m", record(6)}, {"a", record(7)}, {"z", record(8)}});
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& [path, file] : map) got.emplace_back(path, file.size);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"a", 7}, {"c", 2}, {"m", 6}, {"q", 4}, {"x", 3}, {"z", 8}}));

  // "never" is not in the map and is skipped without error.
  const std::vector<std::string> gone = {"z", "never", "a", "c"};
  map.erase_all(gone);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_FALSE(map.contains("a"));
  EXPECT_EQ(test::record_of(map, "m"), record(6));
  EXPECT_EQ(map.find("a"), map.end());
  EXPECT_FALSE(map.emplace("q", record(9)).second);  // a record that is there stays
  EXPECT_EQ(test::record_of(map, "q"), record(4));
  EXPECT_EQ(map.erase("q"), 1u);
  EXPECT_EQ(map.erase("q"), 0u);
  // After the erases only "m" and "x" remain, so the first key not below "n" is "x".
  EXPECT_EQ(map.lower_bound("n")->first, "x");
}

// States chosen to stress the round trip: defaults, the example, extreme integers with awkward
// paths and digests, and two forms of pending operations.
std::vector<LocalState> engine_states() {
  std::vector<LocalState> states;
  states.push_back(LocalState{});
  states.push_back(example_state());
  LocalState wide = example_state();
  wide.install_path = utf8_path("/home/j\xC3\xBC rgen/Games/\"Client\"\t\\");
  // The largest u64 value, to check currentVersion is written and read without loss.
  wide.current_version = 18446744073709551615u;
  wide.files.emplace("Data/B.bin", FileState{kDigest, 0, -11644473600, 999999900});
  // An empty digest with the u64, i64 and u32 limits together, under a key holding multibyte UTF-8
  // and the control character 0x1f.
  wide.files.emplace("Interface/\xE2\x80\x94/x\x1f.lua", FileState{"", 18446744073709551615u, INT64_MIN, 4294967295u});
  wide.files.emplace("data/a.bin", FileState{kDigest, 7, INT64_MAX, 0});
  // Digests that are not 64 lowercase hexadecimal digits are kept as written.
  std::string upper = kDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string not_hex = kDigest;
  // Changing the last digit to 'g' leaves the length right but the text not hexadecimal.
  not_hex[63] = 'g';
  const std::string odd[] = {
      upper,          kDigest.substr(1),   kDigest + "0", not_hex, "\xC3\xA9" + kDigest.substr(2),
      "tab\\there\"", std::string(64, '0')};
  for (std::size_t i = 0; i < std::size(odd); ++i)
    wide.files.emplace("odd/" + std::to_string(i), FileState{odd[i], i, 0, 0});
  // example_state sets lastSync, so it is cleared here to cover the absent case.
  wide.last_sync = std::nullopt;
  states.push_back(wide);
  LocalState pending = example_state();
  pending.pending_ops = PendingOps{{{"a", "a.bak"}, {"b", std::nullopt}}};
  states.push_back(pending);
  LocalState empty_ops;
  empty_ops.pending_ops = PendingOps{};
  states.push_back(empty_ops);
  return states;
}

TEST(StateFile, SaveThenLoadGivesTheSameStateAndTheWrittenForm) {
  test::TempDir dir;
  const fs::path target = dir / "state.json";
  for (const LocalState& state : engine_states()) {
    // Every state is saved to the same target, so each save also replaces the previous file.
    ASSERT_TRUE(save_state(state, target));
    auto text = state_to_json(state);
    ASSERT_TRUE(text);
    // The file holds exactly what state_to_json returns, with nothing added.
    EXPECT_EQ(test::read_file(target), *text);
    auto loaded = load_state(target);
    ASSERT_TRUE(loaded) << patch_error_text(loaded.error());
    EXPECT_EQ(*loaded, state) << *text;
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
  }
}

// Digests are held compactly when they are 64 lowercase hexadecimal digits; every other text
// is kept, written and read back exactly as it was given.
TEST(StateFile, DigestsAreWrittenAndReadBackAsGiven) {
  std::string upper = kDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string not_hex = kDigest;
  // An uppercase letter outside the hexadecimal range at index 10.
  not_hex[10] = 'G';
  const std::string texts[] = {kDigest,
                               upper,
                               not_hex,
                               kDigest.substr(1),
                               kDigest + "a",
                               "",
                               "h",
                               std::string(64, 'f'),
                               "\xC3\xA9\t\"" + kDigest.substr(4)};
  test::TempDir dir;
  for (const std::string& text : texts) {
    LocalState state;
    state.files.emplace("a", FileState{text, 1, 2, 3});
    // Whether or not a digest is held compactly, text() must give back the exact characters that
    // were stored.
    EXPECT_EQ(test::record_of(state.files, "a").sha256.text(), text);
    EXPECT_TRUE(test::record_of(state.files, "a").sha256 == text);
    ASSERT_TRUE(save_state(state, dir / "state.json"));
    // json_string gives the escaped form, so digests with quotes, tabs or UTF-8 must appear in the
    // file exactly as that escaping yields.
    EXPECT_NE(test::read_file(dir / "state.json").find("\"sha256\": " + json_string(text) + ","), std::string::npos)
        << text;
    auto loaded = load_state(dir / "state.json");
    ASSERT_TRUE(loaded) << patch_error_text(loaded.error());
    EXPECT_EQ(test::record_of(loaded->files, "a").sha256.text(), text);
  }
  // Digests compare by their text, so an uppercase copy is a different value from the lowercase
  // original.
  EXPECT_FALSE((FileState{upper, 1, 2, 3} == FileState{kDigest, 1, 2, 3}));
}

TEST(StateFile, ALargeStateRoundTripsByteForByte) {
  LocalState state = example_state();
  for (int i = 0; i < 20000; ++i) {
    // Every so often a key that needs escapes or is not ASCII.
    std::string key = "Data/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".bin";
    // Every 97th key gains a tab, quote, backslash and 0x01; every 89th gains multibyte UTF-8
    // characters.
    if (i % 97 == 0) key += "\t\"\\\x01";
    if (i % 89 == 0) key += "\xE2\x80\x94\xF0\x9F\x98\x80";
    // Every 83rd record gets a digest that is not hexadecimal, so compact and plain digests are
    // mixed in one file.
    const std::string digest = i % 83 == 0 ? "\xC3\xA9-" + std::to_string(i) : test::sha256_hex(key);
    state.files.emplace(key, FileState{digest, static_cast<std::uint64_t>(i) * 4099, 1700000000 - i * 7919,
                                       static_cast<std::uint32_t>(i % 10000000) * 100});
  }
  test::TempDir dir;
  ASSERT_TRUE(save_state(state, dir / "state.json"));
  auto loaded = load_state(dir / "state.json");
  ASSERT_TRUE(loaded) << patch_error_text(loaded.error());
  EXPECT_EQ(*loaded, state);
  // Writing the loaded state again must produce the file's bytes exactly, so reading loses nothing
  // that the writer would put back.
  auto again = state_to_json(*loaded);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, test::read_file(dir / "state.json"));
}

TEST(StateFile, MissingFileOrFolderLoadsTheEmptyStateAndCreatesNothing) {
  test::TempDir dir;
  // Both a missing file and a missing chain of folders count as no saved state.
  for (const fs::path& path : {dir / "state.json", dir / "no/such/folder/state.json"}) {
    auto loaded = load_state(path);
    ASSERT_TRUE(loaded) << patch_error_text(loaded.error());
    EXPECT_EQ(*loaded, LocalState{});
  }
  // Loading creates neither folders nor files.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(StateFile, UnreadableOrBrokenFilesAreErrors) {
  test::TempDir dir;
  // A folder at the path gives an Io error, not a json error.
  fs::create_directory(dir / "folder.json");
  auto folder = load_state(dir / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is<patch_error::Io>()) << patch_error_text(folder.error());

  test::write_file(dir / "empty.json", "");
  auto empty = load_state(dir / "empty.json");
  ASSERT_FALSE(empty);
  // An empty file is treated as a document and refused, unlike a missing one.
  EXPECT_EQ(patch_error_text(empty.error()), "json error: EOF while parsing a value at line 1 column 0");

  test::write_file(dir / "bom.json", "\xEF\xBB\xBF{}");
  auto bom = load_state(dir / "bom.json");
  ASSERT_FALSE(bom);
  // The BOM is not skipped, so the error points at column 1.
  EXPECT_EQ(patch_error_text(bom.error()), "json error: expected value at line 1 column 1");
  // A failed load leaves the file as it was.
  EXPECT_EQ(test::read_file(dir / "bom.json"), "\xEF\xBB\xBF{}");
}

TEST(StateFile, SaveCreatesFoldersAndReplacesTheOldFile) {
  test::TempDir dir;
  const fs::path target = dir / "a/b/c/state.json";
  // All three missing folders are created on the way to the target.
  ASSERT_TRUE(save_state(LocalState{}, target));
  EXPECT_TRUE(fs::is_regular_file(target));

  // Unknown keys are gone after the next save.
  test::write_file(target, R"({"installPath":"p","currentVersion":1,"extra":[1,2],"files":{}})");
  auto loaded = load_state(target);
  ASSERT_TRUE(loaded);
  // Saving writes only the known members, so the unknown "extra" key read above is dropped.
  ASSERT_TRUE(save_state(*loaded, target));
  EXPECT_EQ(test::read_file(target), "{\n  \"installPath\": \"p\",\n  \"currentVersion\": 1,\n  \"files\": {}\n}");
}

TEST(StateFile, LeftoverTemporaryFileIsTruncated) {
  test::TempDir dir;
  const fs::path target = dir / "state.json";
  // A leftover temporary file far longer than the new text.
  test::write_file(dir / "state.json.tmp", std::string(100000, 'x'));
  ASSERT_TRUE(save_state(example_state(), target));
  // The target matches exactly, so the leftover bytes were not carried past the end of the new
  // content.
  EXPECT_EQ(test::read_file(target), *state_to_json(example_state()));
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

TEST(StateFile, FailedMoveLeavesTheCompleteTemporaryFile) {
  // The name to save under, and the temporary file that save_state writes beside it.
  struct Case {
    std::string_view name;
    std::string_view temporary;
  };
  // A non-empty folder at the state path makes the final move fail.
  const Case cases[] = {{"state.json", "state.json.tmp"}, {"state", "state.json.tmp"}, {"state.txt", "state.json.tmp"}};
  // The temporary file is named state.json.tmp in each case, whatever the target's name.
  for (const Case& c : cases) {
    test::TempDir dir;
    // The folder's child makes it non-empty, so the move onto it fails.
    fs::create_directories(dir / c.name / "occupied");
    auto saved = save_state(example_state(), dir / c.name);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().is<patch_error::Io>()) << patch_error_text(saved.error());
    // After the failed move, the temporary file still holds the full serialised state.
    EXPECT_EQ(test::read_file(dir / c.temporary), *state_to_json(example_state())) << c.name;
  }
}

}  // namespace
}  // namespace orvane
