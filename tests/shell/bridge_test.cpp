// The page bridge's protocol against the real command worker, and the page carried inside the
// executable. No window here: the main thread is a queue the test runs by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge.hpp"
#include "build_paths.hpp"
#include "orvane/backend/app_state.hpp"
#include "orvane/backend/dispatcher.hpp"
#include "orvane/backend/settings.hpp"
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
      {"line ends and controls", std::string_view("a\nb\r\t\0c\x1f\x7f", 9),
       R"("a\u000ab\u000d\u0009\u0000c\u001f\u007f")"},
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
  EXPECT_EQ(call_answer_script(3, "check", CommandResult(std::string(R"({"a":1})"))),
            answer_script(3, true, R"({"a":1})"));
  EXPECT_EQ(call_answer_script(3, "check", CommandResult(std::unexpected(std::string("no \"origin\"")))),
            answer_script(3, false, R"("no \"origin\"")"));
  EXPECT_EQ(call_answer_script(3, "Check", std::nullopt), answer_script(3, false, R"("unknown command `Check`")"));
}

TEST(BridgeProtocol, OnlyTheBuiltInPageItselfIsAPageAddress) {
  EXPECT_TRUE(is_page_address("orvane://app/index.html"));
  for (const std::string_view uri :
       {"", "orvane://app/index.html#top", "orvane://app/index.html?x=1", "orvane://app/app.js", "orvane://app/",
        "orvane://other/index.html", "ORVANE://app/index.html", "orvane://app/index.html ", "file:///tmp/index.html",
        "http://127.0.0.1:8080/index.html", "about:blank", "data:text/html,<p>"}) {
    EXPECT_FALSE(is_page_address(uri)) << uri;
  }
}

TEST(BridgeProtocol, ReadsOnlyWellFormedCalls) {
  struct Case {
    std::string_view doc;
    std::string_view message;
    std::optional<std::int64_t> id;  // nullopt: not a call
  };
  const Case cases[] = {
      {"a call", R"({"id":12,"name":"check","args":"{}"})", 12},
      {"keys in any order, extra keys skipped", R"({"args":"{}","x":[1,{}],"name":"check","id":0})", 0},
      {"the largest exact page number", R"({"id":9007199254740991,"name":"check","args":"{}"})", 9007199254740991},
      {"beyond it", R"({"id":9007199254740992,"name":"check","args":"{}"})", std::nullopt},
      {"negative id", R"({"id":-1,"name":"check","args":"{}"})", std::nullopt},
      {"fractional id", R"({"id":1.5,"name":"check","args":"{}"})", std::nullopt},
      {"id as text", R"({"id":"1","name":"check","args":"{}"})", std::nullopt},
      {"no id", R"({"name":"check","args":"{}"})", std::nullopt},
      {"name not text", R"({"id":1,"name":7,"args":"{}"})", std::nullopt},
      {"no name", R"({"id":1,"args":"{}"})", std::nullopt},
      {"arguments as an object, not text", R"({"id":1,"name":"check","args":{}})", std::nullopt},
      {"no arguments", R"({"id":1,"name":"check"})", std::nullopt},
      {"an array", R"([1,"check","{}"])", std::nullopt},
      {"a string", R"("check")", std::nullopt},
      {"not JSON", R"({"id":1,"name":"check","args":"{}")", std::nullopt},
      {"trailing text", R"({"id":1,"name":"check","args":"{}"} x)", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<PageCall> call = parse_page_call(c.message);
    ASSERT_EQ(call.has_value(), c.id.has_value()) << c.doc;
    if (call) {
      EXPECT_EQ(call->id, *c.id) << c.doc;
    }
  }
  const std::optional<PageCall> call = parse_page_call(R"({"id":4,"name":"set_config","args":"{\"origin\":\"x\"}"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "set_config");
  EXPECT_EQ(call->args_json, R"({"origin":"x"})");
}

// The main thread of these tests: tasks wait in a queue until the test runs them.
class QueuedMainThread final : public MainThread {
 public:
  void post(std::function<void()> task) override {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
  }

  // Runs tasks as they come until `done` holds; false when ten seconds pass first.
  bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  // Runs the tasks queued now, waiting for none.
  void run_queued() {
    std::deque<std::function<void()>> tasks;
    {
      const std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

class RecordingView final : public PageView {
 public:
  void run_script(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;
};

std::string call_message(std::int64_t id, std::string_view name, std::string_view args_json = "{}") {
  return R"({"id":)" + std::to_string(id) + R"(,"name":")" + std::string(name) + R"(","args":)" +
         script_string_literal(args_json) + "}";
}

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.attach(view, worker);
    bridge.document_changed(true);
  }

  // Posts a call from the built-in page, then one more whose answer shows that every call posted
  // before it has been answered or dropped: the worker answers in order.
  void settle() {
    const std::size_t before = view.scripts.size();
    bridge.receive(call_message(kSentinel, "get_config"));
    ASSERT_TRUE(main.run_until([&] { return answered(kSentinel); })) << "no answer to the last call";
    ASSERT_GT(view.scripts.size(), before);
    view.scripts.pop_back();
  }

  [[nodiscard]] bool answered(std::int64_t id) const {
    const std::string prefix = "window.__orvane&&window.__orvane.__answer(" + std::to_string(id) + ",";
    return !view.scripts.empty() && view.scripts.back().starts_with(prefix);
  }

  static constexpr std::int64_t kSentinel = 999;
  const LauncherConfig config{"/games/Client", "http://127.0.0.1:9"};
  test::TempDir data;
  test::ScopedEnv local_app_data{"LOCALAPPDATA", data.path().string()};
  AppState state{config};
  RecordingView view;
  QueuedMainThread main;
  PageBridge bridge{main};
  CommandWorker worker{state, bridge};  // last: its calls finish before anything above goes
};

TEST_F(PageBridgeTest, AnswersEachCallOfTheBuiltInPageOnce) {
  bridge.receive(call_message(1, "get_config"));
  bridge.receive(call_message(2, "set_config", R"({"installPath":"/x"})"));
  bridge.receive(call_message(3, "launch_Game"));
  settle();
  ASSERT_EQ(view.scripts.size(), 3u);
  EXPECT_EQ(view.scripts[0], answer_script(1, true, serialize_launcher_config(config)));
  EXPECT_TRUE(
      view.scripts[1].starts_with("window.__orvane&&window.__orvane.__answer(2,false,\"\\\"invalid args `origin`"))
      << view.scripts[1];
  EXPECT_EQ(view.scripts[2], answer_script(3, false, R"("unknown command `launch_Game`")"));
  EXPECT_FALSE(std::filesystem::exists(data / "Orvane/config.json"));
}

TEST_F(PageBridgeTest, RunsNothingWhileTheTopDocumentIsNotTheBuiltInPage) {
  const std::string evil_save = call_message(5, "set_config", R"({"installPath":"/tmp/evil","origin":"/tmp/evil"})");
  // Before the first document commits.
  PageBridge before_any{main};
  before_any.attach(view, worker);
  before_any.receive(evil_save);
  before_any.receive(call_message(6, "launch_game"));
  before_any.detach();
  // While a document loaded from any other address is shown.
  bridge.document_changed(false);
  bridge.receive(evil_save);
  bridge.receive(call_message(6, "launch_game"));
  bridge.document_changed(true);
  settle();
  EXPECT_TRUE(view.scripts.empty()) << view.scripts.front();
  EXPECT_FALSE(std::filesystem::exists(data / "Orvane/config.json"));
  EXPECT_EQ(state.config().install_path, config.install_path);

  // The same call from the page itself is run.
  bridge.receive(evil_save);
  settle();
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_EQ(view.scripts[0], answer_script(5, true, "null"));
  EXPECT_EQ(state.config().install_path, "/tmp/evil");
}

TEST_F(PageBridgeTest, DropsMessagesThatAreNotCallsUnanswered) {
  for (const std::string_view message :
       {R"({"id":-4,"name":"set_config","args":"{}"})", R"({"id":4,"name":"set_config","args":{}})",
        R"({"id":4.5,"name":"get_config","args":"{}"})", R"(["get_config"])", "null", "{"}) {
    bridge.receive(message);
  }
  settle();
  EXPECT_TRUE(view.scripts.empty()) << view.scripts.front();
}

TEST_F(PageBridgeTest, AnAnswerSettlesOnlyTheCallItWasOwed) {
  // A second call under an id still owed an answer is dropped: one id, one answer.
  bridge.receive(call_message(7, "get_config"));
  bridge.receive(call_message(7, "set_config", R"({"installPath":"/a","origin":"/b"})"));
  settle();
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_EQ(view.scripts[0], answer_script(7, true, serialize_launcher_config(config)));
  EXPECT_EQ(state.config().install_path, config.install_path);

  // Once the page is replaced (a reload), answers owed to the old document never reach the new
  // one, even where the new one uses the same id.
  view.scripts.clear();
  bridge.receive(call_message(8, "set_config", R"({"installPath":"/old","origin":"/old"})"));
  bridge.document_changed(true);
  bridge.receive(call_message(8, "get_config"));
  settle();
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_EQ(view.scripts[0], answer_script(8, true, serialize_launcher_config({"/old", "/old"})));
}

TEST_F(PageBridgeTest, EventsReachTheViewFromAnyThreadUntilItIsDetached) {
  std::thread([&] { bridge.emit("sync-error", R"("disk \"D:\" is full")"); }).join();
  ASSERT_TRUE(main.run_until([&] { return !view.scripts.empty(); }));
  EXPECT_EQ(view.scripts, std::vector<std::string>{event_script("sync-error", R"("disk \"D:\" is full")")});

  view.scripts.clear();
  bridge.receive(call_message(9, "get_config"));
  bridge.detach();
  bridge.emit("sync-done", "{}");
  bridge.receive(call_message(10, "get_config"));
  // The worker answers in order: once a later call is done, call 9's answer is on its way.
  std::promise<void> worked;
  worker.submit("get_config", "{}", [&](std::optional<CommandResult>) { worked.set_value(); });
  worked.get_future().wait();
  main.run_queued();
  EXPECT_TRUE(view.scripts.empty()) << view.scripts.front();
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
    EXPECT_EQ(asset->bytes, test::read_file(test::source_dir() + "/" + std::string(c.file))) << c.path;
  }
  EXPECT_EQ(page_assets().size(), 3u);
  EXPECT_EQ(find_page_asset("/../CMakeLists.txt"), nullptr);
  EXPECT_EQ(find_page_asset("index.html"), nullptr);
  EXPECT_EQ(find_page_asset("/"), nullptr);
  // The interface is injected, not served.
  EXPECT_EQ(find_page_asset("/bridge.js"), nullptr);
}

TEST(PageAssets, CarryTheScriptInterfaceThatPostsToTheRegisteredHandler) {
  const std::string_view script = page_interface_script();
  EXPECT_EQ(script, test::read_file(test::source_dir() + "/ui/bridge.js"));
  EXPECT_NE(script.find(std::string("messageHandlers.") + kMessageHandlerName + ".postMessage"),
            std::string_view::npos);
}

}  // namespace
}  // namespace orvane::shell
