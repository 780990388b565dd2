#include "window.hpp"

#include "page_assets.hpp"
#include "webkit_page.hpp"

namespace orvane::shell {
namespace {

void serve_page_asset(WebKitURISchemeRequest* request, gpointer) {
  const PageAsset* asset = find_page_asset(webkit_uri_scheme_request_get_path(request));
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are static; the stream only borrows them.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  const std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()), mime.c_str());
  g_object_unref(stream);
}

}  // namespace

MainWindow open_main_window(PageBridge& bridge, CommandWorker& worker) {
  // An ephemeral context: the page comes from memory, so nothing needs a cache on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page_asset, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  attach_page(WEBKIT_WEB_VIEW(view), bridge, worker);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, kWindowLabel);
  gtk_window_set_role(GTK_WINDOW(window), kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  // The minimum inner size lives on the content, so GTK holds it with or without a window manager.
  gtk_widget_set_size_request(view, kMinWidth, kMinHeight);
  GdkPixbuf* icon = make_window_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageAddress);
  gtk_widget_show_all(window);
  return MainWindow{GTK_WINDOW(window), WEBKIT_WEB_VIEW(view)};
}

}  // namespace orvane::shell
