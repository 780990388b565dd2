/*
 * Checks that parse_manifest and the visit_* record readers turn manifest JSON into the expected
 * records. Each check builds a valid base manifest, edits a few members and renders one member per
 * line. Parse failures are reduced to a message and a line number, so every reading rule can be
 * pinned to an exact string. Other checks show that object and array forms of each record read the
 * same, that field names map to their declaration indexes, and that very long file lists keep
 * their order.
 */
#include "orvane/engine/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest_json.hpp"
#include "orvane/json/reader.hpp"

namespace orvane {
namespace {

// Views the same characters as bytes without copying, so the span is only valid while `text` is.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// 64 lowercase hex characters, the length of a hex SHA-256 digest.
const std::string kDigest(64, 'a');

// The members of a valid manifest, as raw JSON, in declaration order.
std::vector<std::pair<std::string, std::string>> base_members() {
  return {
      {"schema", "1"},
      {"version", "7"},
      {"displayVersion", R"("1.0.7")"},
      {"releasedAt", R"("2024-05-01T12:00:00Z")"},
      {"minLauncherVersion", R"("0.2.0")"},
      {"baseUrl", R"("https://cdn.example.test/")"},
      {"realm", R"({"realmlist":"set realmlist logon.example.test\r\n","path":"Data/enUS/realmlist.wtf"})"},
      {"files", R"([{"path":"Data/a.MPQ","size":3,"sha256":")" + kDigest + R"(","url":"files/a"}])"},
  };
}

// The base manifest with `key` set to `value` (appended when new), or removed when value is empty.
std::string manifest_with(std::vector<std::pair<std::string, std::string>> changes) {
  // Each change is applied in turn against the current list, so a later change can undo an earlier
  // one.
  auto members = base_members();
  for (auto& [key, value] : changes) {
    bool found = false;
    for (auto it = members.begin(); it != members.end(); ++it) {
      // Keys are compared exactly, so "Version" does not match "version" and is appended as a new
      // member.
      if (it->first != key) continue;
      found = true;
      if (value.empty()) {
        members.erase(it);
      } else {
        it->second = value;
      }
      // The base has no duplicate keys, so stopping at the first match loses nothing.
      break;
    }
    // An empty value for an absent key is a no-op rather than an error.
    if (!found && !value.empty()) members.emplace_back(key, value);
  }
  std::string doc = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) doc += ",";
    // Each member starts its own line, so a member's line number is its index plus 2.
    doc += "\n  \"" + members[i].first + "\": " + members[i].second;
  }
  return doc + "\n}";
}

std::string file_entry_doc(std::string_view entry) {
  return manifest_with({{"files", "[" + std::string(entry) + "]"}});
}

// "ok", or the error's message and line without the column (the column is the reader's own).
std::string outcome(std::string_view doc) {
  // Only the line is kept for JSON errors; other errors, such as an unsupported schema, come back
  // as their full text with no position.
  auto m = parse_manifest(bytes(doc));
  if (m) return "ok";
  if (const auto* json = m.error().get<patch_error::Json>()) {
    return json->error.message + " @" + std::to_string(json->error.line);
  }
  return patch_error_text(m.error());
}

TEST(Manifest, ReadsEveryFieldOfAFullDocument) {
  // bootstrap and runtimeMacos are new keys, so they are appended after files. The chunk list
  // mixes an object and an array element, and the second file entry uses the array form with the
  // largest u64 size.
  const std::string doc = manifest_with({
      {"bootstrap", R"({"url":"boot/client.tar.zst","size":100,"sha256":"b1","sentinel":"Wow.exe",
                    "chunks":[{"sha256":"c1","size":60,"url":"boot/1"},["c2",40,"boot/2"]]})"},
      {"runtimeMacos", R"({"url":"rt","size":5,"sha256":"r1","sentinel":"rt.app"})"},
      {"files", R"([{"path":"Data/a.MPQ","size":3,"sha256":"d1","url":"files/a",
                     "deltas":[{"fromSha256":"d0","url":"delta/a","size":1,"sha256":"d1"}]},
                    ["Wow.exe",18446744073709551615,"d2","files/wow"]])"},
      {"removed", R"(["Old/one.txt","Old/two.txt"])"},
      {"changelog", R"([{"version":7,"date":"2024-05-01","notes":["First","Second"]},[6,"2024-04-01",[]]])"},
  });
  auto m = parse_manifest(bytes(doc));
  ASSERT_TRUE(m) << patch_error_text(m.error());
  Manifest want;
  want.schema = 1;
  want.version = 7;
  want.display_version = "1.0.7";
  want.released_at = "2024-05-01T12:00:00Z";
  want.min_launcher_version = "0.2.0";
  want.base_url = "https://cdn.example.test/";
  want.realm = {"set realmlist logon.example.test\r\n", "Data/enUS/realmlist.wtf"};
  // Aggregate order follows the struct fields: url, size, sha256, sentinel, then chunks. Each
  // chunk is sha256, size, url, which differs from the bootstrap's own order.
  want.bootstrap = Bootstrap{"boot/client.tar.zst", 100, "b1", "Wow.exe", {{"c1", 60, "boot/1"}, {"c2", 40, "boot/2"}}};
  want.runtime_macos = RuntimeComponent{"rt", 5, "r1", "rt.app"};
  // The array-form entry had no deltas element, so its delta list reads as empty.
  want.files = {{"Data/a.MPQ", 3, "d1", "files/a", {{"d0", "delta/a", 1, "d1"}}},
                {"Wow.exe", 18446744073709551615u, "d2", "files/wow", {}}};
  want.removed = {"Old/one.txt", "Old/two.txt"};
  want.changelog = {{7, "2024-05-01", {"First", "Second"}}, {6, "2024-04-01", {}}};
  EXPECT_EQ(*m, want);
}

// One record read from `doc` with nothing after it.
template <class R>
JsonResult<R> read_whole(JsonResult<R> (*visit)(JsonReader&), std::string_view doc) {
  JsonReader reader(doc);
  // Fails early with the visitor's error; finish() is only reached after a record was read.
  ORVANE_ASSIGN_OR_RETURN(R record, visit(reader));
  ORVANE_TRY(reader.finish());
  return record;
}

template <class R>
void expect_same_in_both_forms(JsonResult<R> (*visit)(JsonReader&), std::string_view object_form,
                               std::string_view array_form) {
  // Both forms must parse on their own before they are compared, so a failure names the form and
  // its error text.
  auto a = read_whole(visit, object_form);
  auto b = read_whole(visit, array_form);
  ASSERT_TRUE(a) << object_form << ": " << a.error().text();
  ASSERT_TRUE(b) << array_form << ": " << b.error().text();
  EXPECT_EQ(*a, *b) << object_form;
}

// Each record reads the same from its object form and its array form.
TEST(Manifest, EveryRecordReadsTheSameInBothForms) {
  // Object keys are given out of declaration order, showing that key order does not matter there.
  // The array form must follow declaration order; here that is realmlist, then path.
  expect_same_in_both_forms(visit_realm, R"({"path":"r.wtf","realmlist":"set realmlist x"})",
                            R"(["set realmlist x","r.wtf"])");
  expect_same_in_both_forms(visit_changelog_entry, R"({"notes":["a"],"date":"d","version":3})", R"([3,"d",["a"]])");
  expect_same_in_both_forms(visit_file_entry,
                            R"({"url":"u","sha256":"h","size":9,"path":"p","deltas":[["f","du",1,"h2"]]})",
                            R"(["p",9,"h","u",[{"sha256":"h2","size":1,"url":"du","fromSha256":"f"}]])");
  expect_same_in_both_forms(visit_delta, R"({"sha256":"h","size":2,"url":"u","fromSha256":"f"})", R"(["f","u",2,"h"])");
  expect_same_in_both_forms(visit_bootstrap,
                            R"({"sentinel":"s","sha256":"h","size":4,"url":"u","chunks":[["c",4,"cu"]]})",
                            R"(["u",4,"h","s",[{"url":"cu","size":4,"sha256":"c"}]])");
  expect_same_in_both_forms(visit_bootstrap_chunk, R"({"url":"u","size":1,"sha256":"h"})", R"(["h",1,"u"])");
  expect_same_in_both_forms(visit_runtime_component, R"({"sentinel":"s","url":"u","sha256":"h","size":8})",
                            R"(["u",8,"h","s"])");
  // Equality between the two forms alone would not catch a reader that swapped two fields of the
  // same type in both. These pin the array order to the named fields: fromSha256, url, size,
  // sha256 for Delta, and sha256, size, url for BootstrapChunk.
  auto delta = read_whole(visit_delta, R"(["f","u",2,"h"])");
  ASSERT_TRUE(delta);
  EXPECT_EQ(*delta, (Delta{"f", "u", 2, "h"}));
  auto chunk = read_whole(visit_bootstrap_chunk, R"(["h",1,"u"])");
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, (BootstrapChunk{"h", 1, "u"}));

  // The Manifest itself: ten elements in declaration order, removed and changelog then empty.
  const std::string array_form = R"([1,7,"1.0.7","2024-05-01T12:00:00Z","0.2.0","https://cdn.example.test/",)"
                                 R"(["set realmlist logon.example.test\r\n","Data/enUS/realmlist.wtf"],null,null,)"
                                 R"([["Data/a.MPQ",3,")" +
                                 kDigest + R"(","files/a"]]])";
  // The array form passes null for bootstrap and runtimeMacos and leaves out removed and
  // changelog. It must equal the object form rendered from the unchanged base.
  auto from_array = parse_manifest(bytes(array_form));
  auto from_object = parse_manifest(bytes(manifest_with({})));
  ASSERT_TRUE(from_array) << patch_error_text(from_array.error());
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_array, *from_object);
  EXPECT_TRUE(from_array->removed.empty());
  EXPECT_FALSE(from_array->bootstrap.has_value());
}

TEST(Manifest, ReadingRulesGiveTheirMessages) {
  struct Case {
    std::string doc;
    std::string want;
  };
  // A ten-element manifest array with an empty files list and no closing bracket. The cases append
  // "]", one more list, or two more lists, up to the twelve fields of Manifest; a thirteenth
  // element is reported as trailing characters.
  const std::string array10 = R"([1,7,"d","r","m","b",["x","y"],null,null,[])";
  // The four required FileEntry members, without braces, for building objects with extra members.
  const std::string entry = R"("path":"p","size":1,"sha256":"h","url":"u")";
  const Case cases[] = {
      // Whole document.
      {manifest_with({}), "ok"},
      {" \t\r\n" + manifest_with({}) + " \n\t\r", "ok"},
      {"\xEF\xBB\xBF" + manifest_with({}), "expected value @1"},
      {manifest_with({}) + "{}", "trailing characters @10"},
      {manifest_with({}) + std::string(1, '\0'), "trailing characters @10"},
      {manifest_with({}) + "\f", "trailing characters @10"},
      {"", "EOF while parsing a value @1"},
      {"\"manifest\"", "invalid type: string \"manifest\", expected struct Manifest @1"},
      {"42", "invalid type: integer `42`, expected struct Manifest @1"},
      {"true", "invalid type: boolean `true`, expected struct Manifest @1"},
      {"false", "invalid type: boolean `false`, expected struct Manifest @1"},
      {"null", "invalid type: null, expected struct Manifest @1"},
      // Presence and repetition.
      {manifest_with({{"bootstrap", "null"}, {"runtimeMacos", "null"}}), "ok"},
      {manifest_with({{"removed", "null"}}), "invalid type: null, expected a sequence @10"},
      {manifest_with({{"changelog", "null"}}), "invalid type: null, expected a sequence @10"},
      {manifest_with({{"releasedAt", ""}}), "missing field `releasedAt` @9"},
      {manifest_with({{"baseUrl", ""}}), "missing field `baseUrl` @9"},
      {manifest_with({{"displayVersion", ""}, {"files", ""}}), "missing field `displayVersion` @8"},
      {manifest_with({{"Version", "7"}, {"version", ""}}), "missing field `version` @10"},
      {manifest_with({{"vers\\u0069on", "8"}, {"version", ""}}), "ok"},
      {manifest_with({{"note", "1"}}) + "", "ok"},
      {R"({"note":1,"note":[2],)" + manifest_with({}).substr(1), "ok"},
      {manifest_with({{"version", "7"}}).insert(1, "\"version\":7,"), "duplicate field `version` @3"},
      {manifest_with({{"bootstrap", "null"}}).insert(1, "\"bootstrap\":null,"), "duplicate field `bootstrap` @10"},
      // Values.
      {manifest_with({{"schema", "2"}}), "unsupported manifest schema 2 (this launcher understands 1)"},
      {manifest_with({{"schema", "2"}, {"files", ""}}), "missing field `files` @9"},
      {manifest_with({{"schema", "\"1\""}}), "invalid type: string \"1\", expected u32 @2"},
      {manifest_with({{"schema", "1.0"}}), "invalid type: floating point `1.0`, expected u32 @2"},
      {manifest_with({{"schema", "-1"}}), "invalid value: integer `-1`, expected u32 @2"},
      {manifest_with({{"schema", "4294967296"}}), "invalid value: integer `4294967296`, expected u32 @2"},
      {manifest_with({{"version", "18446744073709551615"}}), "ok"},
      {manifest_with({{"version", "18446744073709551616"}}),
       "invalid type: floating point `18446744073709551616.0`, expected u64 @3"},
      {manifest_with({{"displayVersion", "7"}}), "invalid type: integer `7`, expected a string @4"},
      {manifest_with({{"displayVersion", "\"\xFF\""}}), "invalid unicode code point @4"},
      {manifest_with({{"unknown", "\"\xFF\""}}), "ok"},
      {manifest_with({{"realm", "null"}}), "invalid type: null, expected struct Realm @8"},
      {manifest_with({{"realm", R"(["set realmlist x","r.wtf"])"}}), "ok"},
      {manifest_with({{"realm", R"(["set realmlist x"])"}}),
       "invalid length 1, expected struct Realm with 2 elements @8"},
      {manifest_with({{"realm", R"(["a","b","c"])"}}), "trailing characters @8"},
      {manifest_with({{"changelog", R"([{"version":1,"notes":[]}])"}}), "missing field `date` @10"},
      {manifest_with({{"changelog", R"([[1,"d"]])"}}),
       "invalid length 2, expected struct ChangelogEntry with 3 elements @10"},
      // Array form.
      {array10 + "]", "ok"},
      {array10 + ",[]]", "ok"},
      {array10 + ",[],[]]", "ok"},
      {array10 + ",[],[],1]", "trailing characters @1"},
      {R"([1,7,"d","r","m","b",["x","y"],null,null])",
       "invalid length 9, expected struct Manifest with 12 elements @1"},
      {R"([1,7,"d","r","m","b",["x","y"]])", "invalid length 9, expected struct Manifest with 12 elements @1"},
      {R"([1,7,"d"])", "invalid length 3, expected struct Manifest with 12 elements @1"},
      {"[]", "invalid length 0, expected struct Manifest with 12 elements @1"},
      {R"([2,7,"d","r","m","b",["x","y"],null,null,[]])",
       "unsupported manifest schema 2 (this launcher understands 1)"},
      // The nested records.
      {file_entry_doc("{" + entry + "}"), "ok"},
      {file_entry_doc("{" + entry + R"(,"deltas":[]})"), "ok"},
      {file_entry_doc("{" + entry + R"(,"deltas":null})"), "invalid type: null, expected a sequence @9"},
      {file_entry_doc("{" + entry + R"(,"deltas":[{"fromSha256":"f","url":"u","size":1}]})"),
       "missing field `sha256` @9"},
      {file_entry_doc(R"({"path":"p","sha256":"h"})"), "missing field `size` @9"},
      {file_entry_doc(R"({"path":"p","size":1,"sha256":"h"})"), "missing field `url` @9"},
      {file_entry_doc(R"({"path":"p","size":1,"SHA256":"h","url":"u"})"), "missing field `sha256` @9"},
      {file_entry_doc(R"({"path":"p","size":1,"sha256":"h","url":"u","extra":{"a":[1,2,{"b":null}]}})"), "ok"},
      {file_entry_doc(R"({"path":"p","size":0,"sha256":"h","url":"u"})"), "ok"},
      {file_entry_doc(R"({"path":"p","size":-1,"sha256":"h","url":"u"})"),
       "invalid value: integer `-1`, expected u64 @9"},
      {file_entry_doc(R"({"path":"p","size":1.5,"sha256":"h","url":"u"})"),
       "invalid type: floating point `1.5`, expected u64 @9"},
      {file_entry_doc(R"({"path":"p","size":1e3,"sha256":"h","url":"u"})"),
       "invalid type: floating point `1000.0`, expected u64 @9"},
      {file_entry_doc(R"({"path":"p","size":"3","sha256":"h","url":"u"})"),
       "invalid type: string \"3\", expected u64 @9"},
      {file_entry_doc(R"(["p",1,"h","u"])"), "ok"},
      {file_entry_doc(R"(["p",1,"h"])"), "invalid length 3, expected struct FileEntry with 5 elements @9"},
      {file_entry_doc(R"(["p",1,"h","u",[],1])"), "trailing characters @9"},
      {file_entry_doc(R"("Data/a.MPQ")"), "invalid type: string \"Data/a.MPQ\", expected struct FileEntry @9"},
      {file_entry_doc("null"), "invalid type: null, expected struct FileEntry @9"},
      {manifest_with({{"files", "null"}}), "invalid type: null, expected a sequence @9"},
      {manifest_with({{"files", "[]"}}), "ok"},
      {manifest_with({{"bootstrap", R"({"url":"u","size":1,"sha256":"h","sentinel":"s"})"}}), "ok"},
      {manifest_with({{"bootstrap", R"({"url":"u","size":1,"sha256":"h","sentinel":"s","chunks":[]})"}}), "ok"},
      {manifest_with({{"bootstrap", R"({"size":1,"sha256":"h","sentinel":"s","chunks":[["c",1,"u"]]})"}}),
       "missing field `url` @10"},
      {manifest_with({{"bootstrap", R"({"url":"u","size":1,"size":1,"sha256":"h","sentinel":"s"})"}}),
       "duplicate field `size` @10"},
      {manifest_with({{"bootstrap", R"(["u",1,"h","s",[["c",1]]])"}}),
       "invalid length 2, expected struct BootstrapChunk with 3 elements @10"},
      {manifest_with({{"bootstrap", R"(["u",1,"h"])"}}),
       "invalid length 3, expected struct Bootstrap with 5 elements @10"},
      {manifest_with({{"runtimeMacos", R"({"url":"u","size":1,"sha256":"h"})"}}), "missing field `sentinel` @10"},
      {manifest_with({{"runtimeMacos", R"(["u",1,"h","s","x"])"}}), "trailing characters @10"},
      {manifest_with({{"runtimeMacos", "nulx"}}), "expected ident @10"},
      // The misspelt word ends at the line feed, which is consumed, so the next line is named.
      {manifest_with({{"runtimeMacos", "nul"}}), "expected ident @11"},
  };
  // The document is printed with any mismatch so the failing case can be found by its text.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.doc), c.want) << "document:\n" << c.doc;
  }
}

TEST(Manifest, JsonErrorsShowWithTheirPosition) {
  auto m = parse_manifest(bytes("{\n  \"schema\": 1,\n  \"schema\": 1\n}"));
  ASSERT_FALSE(m);
  EXPECT_EQ(patch_error_text(m.error()), "json error: duplicate field `schema` at line 3 column 10");
  auto schema = parse_manifest(bytes(manifest_with({{"schema", "3"}})));
  ASSERT_FALSE(schema);
  // The schema error is a typed variant that carries the number read, not just a message.
  ASSERT_NE(schema.error().get<patch_error::UnsupportedSchema>(), nullptr);
  EXPECT_EQ(schema.error().get<patch_error::UnsupportedSchema>()->schema, 3u);
}

// Indexes follow declaration order, so the array form's element i fills the field with index i.
TEST(Manifest, FieldIndexesFollowDeclarationOrder) {
  const std::string_view manifest_keys[] = {
      "schema",    "version",      "displayVersion", "releasedAt", "minLauncherVersion", "baseUrl", "realm",
      "bootstrap", "runtimeMacos", "files",          "removed",    "changelog"};
  for (std::size_t i = 0; i < std::size(manifest_keys); ++i) EXPECT_EQ(manifest_field_index(manifest_keys[i]), i);
  // Any unknown name, including a different case or an empty string, maps to the field count: 12
  // for Manifest and 5 for FileEntry and Bootstrap.
  EXPECT_EQ(manifest_field_index("Schema"), 12u);
  EXPECT_EQ(manifest_field_index(""), 12u);
  const std::string_view file_keys[] = {"path", "size", "sha256", "url", "deltas"};
  for (std::size_t i = 0; i < std::size(file_keys); ++i) EXPECT_EQ(file_entry_field_index(file_keys[i]), i);
  EXPECT_EQ(file_entry_field_index("SHA256"), 5u);
  const std::string_view boot_keys[] = {"url", "size", "sha256", "sentinel", "chunks"};
  for (std::size_t i = 0; i < std::size(boot_keys); ++i) EXPECT_EQ(bootstrap_field_index(boot_keys[i]), i);
  EXPECT_EQ(bootstrap_field_index("path"), 5u);
}

// Entry i of a long list: short in the array form, or long in the object form with a list inside.
std::string short_entry(int i) { return R"(["f)" + std::to_string(i) + R"(",1,"h","u"])"; }
// The record short_entry(i) should read as: path "f<i>", size 1, and no deltas.
FileEntry short_entry_read(int i) { return FileEntry{"f" + std::to_string(i), 1, "h", "u", {}}; }
// Object form with spaces after colons and commas, holding two deltas, one per form.
std::string long_entry(int i) {
  return R"({"path": "Data/f)" + std::to_string(i) + R"(.bin", "size": 2, "sha256": ")" + kDigest +
         R"(", "url": "/files/u", "deltas": [{"fromSha256": "a", "url": "/d", "size": 3, "sha256": "b"}, )" +
         R"(["c", "/e", 4, "d"]]})";
}
// Both deltas read the same for every i, in document order; only the path varies.
FileEntry long_entry_read(int i) {
  const std::vector<Delta> deltas{Delta{"a", "/d", 3, "b"}, Delta{"c", "/e", 4, "d"}};
  // The digest is the 64-character kDigest, used unchanged.
  return FileEntry{"Data/f" + std::to_string(i) + ".bin", 2, kDigest, "/files/u", deltas};
}

// A small first or last entry check would pass if the list were reversed or cut short, so the size
// and both ends are checked across 5000 entries in each form.
TEST(Manifest, ListsKeepDocumentOrderAndHaveNoLimit) {
  struct Case {
    std::string (*doc)(int);
    FileEntry (*want)(int);
  };
  const Case cases[] = {{short_entry, short_entry_read}, {long_entry, long_entry_read}};
  for (const Case& c : cases) {
    std::string files = "[";
    for (int i = 0; i < 5000; ++i) {
      if (i) files += ",";
      files += c.doc(i);
    }
    files += "]";
    // The list replaces the base files member in place, keeping every other member valid.
    auto m = parse_manifest(bytes(manifest_with({{"files", files}})));
    ASSERT_TRUE(m) << patch_error_text(m.error());
    ASSERT_EQ(m->files.size(), 5000u);
    EXPECT_EQ(m->files[0], c.want(0));
    EXPECT_EQ(m->files[4999], c.want(4999));
  }
}

}  // namespace
}  // namespace orvane
