// A GTK module for the window tests, loaded into the real launcher through GTK_MODULES: it plays
// the part of script the page runs itself. The test drops the body of an async function into
// ORVANE_PROBE_DIR as N.js; the probe runs it in the top document's own world and writes what it
// returned as N.json: {"value": ...}, {"thrown": "..."} or {"failed": "..."} when it could not run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

struct Probe {
  fs::path dir;
  WebKitWebView* view = nullptr;  // weak: cleared when the view goes
};

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* at = children; at != nullptr && found == nullptr; at = at->next) found = find_view(GTK_WIDGET(at->data));
  g_list_free(children);
  return found;
}

void write_answer(const fs::path& to, const std::string& json) {
  const fs::path part = fs::path(to).concat(".part");
  {
    std::ofstream out(part, std::ios::binary);
    out << json;
  }
  std::error_code ignored;
  fs::rename(part, to, ignored);
}

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(*c) >= 0x20) out.push_back(*c);
  }
  return out + "\"";
}

struct Run {
  fs::path answer;
};

void on_finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string json;
  if (value != nullptr) {
    char* text = jsc_value_to_json(value, 0);
    json = text != nullptr ? text : R"({"failed":"no JSON"})";
    g_free(text);
    g_object_unref(value);
  } else {
    json = std::string(R"({"failed":)") + quoted(error != nullptr ? error->message : "unknown") + "}";
  }
  if (error != nullptr) g_error_free(error);
  write_answer(run->answer, json);
  delete run;
}

void start(Probe& probe, const fs::path& request) {
  std::ifstream in(request, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  in.close();
  std::error_code ignored;
  fs::remove(request, ignored);
  const std::string wrapped = "try { return {value: await (async () => { " + body.str() +
                              "\n})()}; } catch (e) { return {thrown: String(e)}; }";
  auto* run = new Run{fs::path(request).replace_extension(".json")};
  webkit_web_view_call_async_javascript_function(probe.view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_finished, run);
}

gboolean poll(gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  if (probe.view == nullptr) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr && probe.view == nullptr; at = at->next) {
      probe.view = find_view(GTK_WIDGET(at->data));
    }
    g_list_free(windows);
    if (probe.view == nullptr) return G_SOURCE_CONTINUE;
    g_object_add_weak_pointer(G_OBJECT(probe.view), reinterpret_cast<gpointer*>(&probe.view));
  }
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(probe.dir, error)) {
    if (entry.path().extension() == ".js") start(probe, entry.path());
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* dir = g_getenv("ORVANE_PROBE_DIR");
  if (dir == nullptr) return;
  // Lives as long as the process.
  g_timeout_add(20, poll, new Probe{dir});
}
