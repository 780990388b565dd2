// The page bridge's script texts and the page carried inside the executable.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge.hpp"
#include "page_assets.hpp"
#include "test_support.hpp"

namespace orvane::shell {
namespace {

TEST(BridgeScript, JsonTravelsAsAStringLiteral) {
  struct Case {
    std::string_view doc;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", "{\"a\":1}", R"("{\"a\":1}")"},
      {"reverse solidus", R"(C:\Games)", R"("C:\\Games")"},
      {"closing the literal early", R"(");alert(1);(")", R"("\");alert(1);(\"")"},
      {"line ends and controls", std::string_view("a\nb\r\t\0c\x1f\x7f", 9), R"("a\u000ab\u000d\u0009\u0000c\u001f\u007f")"},
      {"line and paragraph separators", "x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"other non-ASCII stays UTF-8", "é — …", "\"é — …\""},
      {"markup is only text here", "</script><b>", "\"</script><b>\""},
      {"empty", "", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(script_string_literal(c.text), c.want) << c.doc;
}

TEST(BridgeScript, AnswersAndEventsCallThePageInterface) {
  EXPECT_EQ(answer_script(7, true, "null"), R"(window.__orvane&&window.__orvane.__answer(7,true,"null");)");
  EXPECT_EQ(answer_script(9007199254740991, false, R"("bad")"),
            R"(window.__orvane&&window.__orvane.__answer(9007199254740991,false,"\"bad\"");)");
  EXPECT_EQ(event_script("sync-error", R"("disk full")"),
            R"(window.__orvane&&window.__orvane.__event("sync-error","\"disk full\"");)");
}

TEST(BridgeScript, InterfaceScriptPostsToTheRegisteredHandler) {
  const std::string_view script = page_interface_script();
  EXPECT_NE(script.find(std::string("messageHandlers.") + kMessageHandlerName + ".postMessage"), std::string_view::npos);
  EXPECT_NE(script.find("JSON.parse"), std::string_view::npos);
}

TEST(PageAssets, CarryTheUiFilesByteForByte) {
  struct Case {
    std::string_view path;
    std::string_view file;
    std::string_view mime;
  };
  const Case cases[] = {
      {"/index.html", "ui/index.html", "text/html"},
      {"/style.css", "ui/style.css", "text/css"},
      {"/app.js", "ui/app.js", "text/javascript"},
  };
  for (const Case& c : cases) {
    const PageAsset* asset = find_page_asset(c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->mime, c.mime);
    EXPECT_EQ(asset->bytes, test::read_file(std::string(ORVANE_SOURCE_DIR) + "/" + std::string(c.file))) << c.path;
  }
  EXPECT_EQ(page_assets().size(), 3u);
  EXPECT_EQ(find_page_asset("/../CMakeLists.txt"), nullptr);
  EXPECT_EQ(find_page_asset("index.html"), nullptr);
  EXPECT_EQ(find_page_asset("/"), nullptr);
}

}  // namespace
}  // namespace orvane::shell
