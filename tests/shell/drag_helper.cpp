// A small GTK window for the window test, driven with xdotool under Xvfb. One line on standard
// output for everything the test needs to know.
//
//   drag_helper source X Y URI   a drag source at (X, Y) offering URI as text/uri-list and text;
//                                prints "ready", "begin" when the drag starts, "status <action>"
//                                whenever a drop site under the pointer answers with the action it
//                                would take, "data <target>" when a drop site asks for the data,
//                                then "dropped" or "failed <reason>" when the drag ends
//   drag_helper target X Y       a drop site at (X, Y); prints "ready", then "received <uris>"
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("text/uri-list"), 0, 0},
    {const_cast<gchar*>("text/plain"), 0, 1},
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* failure_name(GtkDragResult result) {
  switch (result) {
    case GTK_DRAG_RESULT_SUCCESS: return "success";
    case GTK_DRAG_RESULT_NO_TARGET: return "no-target";
    case GTK_DRAG_RESULT_USER_CANCELLED: return "cancelled";
    case GTK_DRAG_RESULT_TIMEOUT_EXPIRED: return "timeout";
    case GTK_DRAG_RESULT_GRAB_BROKEN: return "grab-broken";
    default: return "error";
  }
}

struct Source {
  std::string uri;
  bool failed = false;
};

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer self) {
  const auto* source = static_cast<const Source*>(self);
  if (info == 0) {
    gchar* uris[] = {const_cast<gchar*>(source->uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
    say("data text/uri-list");
  } else {
    gtk_selection_data_set_text(data, source->uri.c_str(), -1);
    say("data text/plain");
  }
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer self) {
  static_cast<Source*>(self)->failed = true;
  say(std::string("failed ") + failure_name(result));
  return TRUE;  // no slide-back animation
}

const char* action_name(GdkDragAction action) {
  if (action == 0) return "none";
  if (action == GDK_ACTION_COPY) return "copy";
  if (action == GDK_ACTION_MOVE) return "move";
  if (action == GDK_ACTION_LINK) return "link";
  return "other";
}

void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
  say(std::string("status ") + action_name(action));
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  say("begin");
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer self) {
  if (!static_cast<Source*>(self)->failed) say("dropped");
  gtk_main_quit();
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  std::string line = "received";
  for (gchar** at = uris; at != nullptr && *at != nullptr; ++at) line += std::string(" ") + *at;
  g_strfreev(uris);
  say(line);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void on_mapped(GtkWidget*, GdkEvent*, gpointer) { say("ready"); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), mode == "source" ? "drag source" : "drop site");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  Source source;
  if (mode == "source" && argc == 5) {
    source.uri = argv[4];
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, kTargets, G_N_ELEMENTS(kTargets),
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &source);
    g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), &source);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &source);
  } else if (mode == "target") {
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, kTargets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-received", G_CALLBACK(on_received), nullptr);
  } else {
    return 2;
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
