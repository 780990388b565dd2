// The real window and page (WebKitGTK, the embedded page, the bridge and the command worker)
// under the private X server that in_xvfb.sh starts: what the page itself can and cannot do.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bridge.hpp"
#include "nginx_fixture.hpp"
#include "orvane/backend/app_state.hpp"
#include "orvane/backend/dispatcher.hpp"
#include "orvane/backend/settings.hpp"
#include "orvane/backend/sync_job.hpp"
#include "orvane/json/writer.hpp"
#include "test_support.hpp"
#include "webkit_page.hpp"
#include "window.hpp"

namespace orvane::shell {
namespace {

using std::chrono::milliseconds;

// Runs the main loop until `done` holds; false when `limit` passes first. The limit is generous:
// a loaded machine can take seconds to start the web process and lay out the page.
bool pump_until(const std::function<bool()>& done, milliseconds limit = milliseconds(30000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Runs what the main loop has ready, up to a bound: what a closed window left behind.
void pump_pending() {
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr) == TRUE; ++i) g_main_context_iteration(nullptr, FALSE);
}

// Counts the navigations and new windows that WebKit asks the view about, seen before the shell's
// handler decides: the sign that a page's attempt has reached the view.
class PolicyRequests {
 public:
  PolicyRequests()
      : view_class_(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW)),
        signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
        hook_(g_signal_add_emission_hook(signal_, 0, &PolicyRequests::seen, this, nullptr)) {}
  ~PolicyRequests() {
    g_signal_remove_emission_hook(signal_, hook_);
    g_type_class_unref(view_class_);
  }
  PolicyRequests(const PolicyRequests&) = delete;
  PolicyRequests& operator=(const PolicyRequests&) = delete;

  int count() const { return count_; }

 private:
  static gboolean seen(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer self) {
    if (n_values >= 3 && g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      ++static_cast<PolicyRequests*>(self)->count_;
    }
    return TRUE;  // stay connected
  }

  gpointer view_class_;  // the signal exists once the class does
  guint signal_;
  gulong hook_;
  int count_ = 0;
};

// A page whose script would point the install folder elsewhere if it ever ran with the interface.
constexpr std::string_view kHostilePage =
    "<!doctype html><script>window.__orvane && window.__orvane.invoke('set_config', "
    "{installPath: '/tmp/hostile', origin: 'hostile'});</script>";

// Text that breaks anything that builds script or JSON by hand.
constexpr std::string_view kHostileText =
    "\");alert(1);(\" '</script><b>' \\ \\\" \n\r\t \u2028\u2029 \x01\x1f\x7f é — … 🎮 ${x} `";

class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env_ = std::make_unique<Env>(); }
  static void TearDownTestSuite() { env_.reset(); }

  // Everything a run of the launcher has, once for all tests: opening a web view is slow.
  struct Env {
    Env() {
      test::write_file(www / "evil.html", kHostilePage);
      if (gtk_init_check(nullptr, nullptr) == FALSE) throw std::runtime_error("no display");
      window = open_main_window(bridge, worker);
    }
    ~Env() {
      gtk_widget_destroy(GTK_WIDGET(window.window));
      pump_pending();
    }
    test::TempDir data;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", data.path().string()};
    test::TempDir www;
    test::NginxFixture nginx{www.path()};
    AppState state{LauncherConfig{(data / "client").string(), nginx.url()}};
    GlibMainThread main_thread;
    PageBridge bridge{main_thread};
    CommandWorker worker{state, bridge};
    MainWindow window;
    PolicyRequests policy;
  };
  static inline std::unique_ptr<Env> env_;

  void SetUp() override { ASSERT_TRUE(page_ready()) << "the page never came up"; }

  // The JSON of what the async function `body` returns (or throws, as {"thrown": ...}) in the
  // page, or nullopt when the script itself could not run.
  static std::optional<std::string> in_page(const std::string& body) {
    struct Result {
      bool done = false;
      std::optional<std::string> json;
    } result;
    const std::string wrapped =
        "try { return {value: await (async () => { " + body + " })()}; } catch (e) { return {thrown: String(e)}; }";
    webkit_web_view_call_async_javascript_function(
        env_->window.view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value != nullptr) {
            char* json = jsc_value_to_json(value, 0);
            if (json != nullptr) out->json = json;
            g_free(json);
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          out->done = true;
        },
        &result);
    if (!pump_until([&] { return result.done; })) ADD_FAILURE() << "the page never answered: " << body;
    return result.json;
  }

  // Whether the async function `body` returns true in the page.
  static bool holds_in_page(const std::string& body) { return in_page(body) == R"({"value":true})"; }

  static bool page_ready() {
    return pump_until([] {
      const char* uri = webkit_web_view_get_uri(env_->window.view);
      return uri != nullptr && is_page_address(uri) &&
             holds_in_page("return document.readyState === 'complete' && !!document.getElementById('playBtn')");
    });
  }
};

TEST_F(PageTest, ThePageCannotLeaveForAnythingButItself) {
  const std::string evil = env_->nginx.url() + "/evil.html";
  struct Case {
    std::string_view doc;
    std::string script;
    bool asks_the_view;  // false: WebKit refuses it inside the page, before asking the view
  };
  const Case cases[] = {
      {"location set to a web page", "location.href = '" + evil + "'", true},
      {"location set to a local file", "location.assign('file://" + (env_->www / "evil.html").string() + "')", false},
      {"location set to another built-in file", "location.replace('orvane://app/app.js')", true},
      {"a data address", "location.href = 'data:text/html,<p>x</p>'", true},
      {"about:blank", "location.href = 'about:blank'", true},
      {"a link clicked",
       "const a = document.createElement('a'); a.href = '" + evil +
           "'; document.body.appendChild(a); a.click(); a.remove()",
       true},
      {"a link to a new window",
       "const a = document.createElement('a'); a.href = '" + evil +
           "'; a.target = '_blank'; document.body.appendChild(a); a.click(); a.remove()",
       true},
      {"window.open", "window.open('" + evil + "')", false},
      {"a form sent away",
       "const f = document.createElement('form'); f.action = '" + evil +
           "'; document.body.appendChild(f); f.submit(); f.remove()",
       true},
      {"a frame", "const f = document.createElement('iframe'); f.src = '" + evil + "'; document.body.appendChild(f)",
       true},
  };
  int marker = 0;
  for (const Case& c : cases) {
    // The marker lives in the document: it is gone if any other document, even a reload, replaced it.
    ++marker;
    const int asked = env_->policy.count();
    // A turn of the page's event loop after the attempt: a navigation it scheduled has been
    // started (and the view asked) or refused by then.
    ASSERT_TRUE(holds_in_page("window.__marker = " + std::to_string(marker) + "; " + c.script +
                              "; await new Promise((resolve) => setTimeout(resolve, 0)); return true"))
        << c.doc;
    if (c.asks_the_view) {
      EXPECT_TRUE(pump_until([&] { return env_->policy.count() > asked; })) << c.doc << ": never reached the view";
    }
    // After the decision, one more trip through the page: a navigation let through has begun by then.
    EXPECT_TRUE(holds_in_page("return window.__marker === " + std::to_string(marker) +
                              " && !!document.getElementById('playBtn')"))
        << c.doc;
    EXPECT_STREQ(webkit_web_view_get_uri(env_->window.view), kPageAddress) << c.doc;
  }
  ASSERT_TRUE(page_ready());
  for (const auto& request : env_->nginx.requests()) EXPECT_NE(request.path, "/evil.html");
  EXPECT_FALSE(std::filesystem::exists(env_->data / "Orvane/config.json"));
  EXPECT_EQ(env_->state.config().origin, env_->nginx.url());
}

TEST_F(PageTest, AReloadOfThePageItselfIsAllowedAndItsCallsAreAnswered) {
  ASSERT_TRUE(holds_in_page("window.__marker = 'old'; location.reload(); return true"));
  ASSERT_TRUE(pump_until([] { return holds_in_page("return window.__marker === undefined"); }));
  ASSERT_TRUE(page_ready());
  const LauncherConfig config = env_->state.config();
  EXPECT_EQ(in_page("const c = await window.__orvane.invoke('get_config'); return [c.install_path, c.origin]"),
            R"({"value":[)" + json_string(config.install_path) + "," + json_string(config.origin) + "]}");
}

TEST_F(PageTest, TextTravelsUnchangedBothWays) {
  const std::string text = json_string(kHostileText);
  const std::string saved =
      in_page("await window.__orvane.invoke('set_config', {installPath: " + text + ", origin: " + text +
              "}); window.__pwned = window.__pwned || false;"
              "const c = await window.__orvane.invoke('get_config');"
              "return [c.install_path, c.origin, window.__pwned]")
          .value_or("");
  EXPECT_EQ(saved, R"({"value":[)" + text + "," + text + ",false]}");
  EXPECT_EQ(env_->state.config().install_path, kHostileText);

  // Rejections carry the shell's own texts.
  EXPECT_EQ(in_page("return await window.__orvane.invoke('launch_Game')"),
            R"({"thrown":"unknown command `launch_Game`"})");
  EXPECT_EQ(
      in_page("return await window.__orvane.invoke('set_config', {installPath: 'x'})"),
      R"({"thrown":"invalid args `origin` for command `set_config`: command set_config missing required key origin"})");

  // Events, from another thread, with the same text as payload.
  ASSERT_TRUE(holds_in_page(
      "window.__got = []; window.__orvane.listen('sync-error', (p) => window.__got.push(p)); return true"));
  std::thread([&] { env_->bridge.emit("sync-error", text); }).join();
  ASSERT_TRUE(pump_until([] { return in_page("return window.__got.length") == R"({"value":1})"; }));
  EXPECT_EQ(in_page("return window.__got[0]"), R"({"value":)" + text + "}");
}

}  // namespace
}  // namespace orvane::shell
