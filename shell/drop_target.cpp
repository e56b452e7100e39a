#include "shell/drop_target.h"

#include <string>
#include <vector>

#include "shell/glib_ptr.h"

namespace tovrel::shell {
namespace {

constexpr const char* URI_LIST = "text/uri-list";

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    // Only local files have a path; other addresses (http, a phone's MTP) are skipped.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

DropTarget::DropTarget(GtkWidget* widget, WindowEventHandler report) : widget_(widget), report_(std::move(report)) {
  gtk_drag_dest_add_uri_targets(widget_);
  handlers_[0] = g_signal_connect(widget_, "drag-motion", G_CALLBACK(on_motion), this);
  handlers_[1] = g_signal_connect(widget_, "drag-leave", G_CALLBACK(on_leave), this);
  handlers_[2] = g_signal_connect(widget_, "drag-drop", G_CALLBACK(on_drop), this);
  handlers_[3] = g_signal_connect(widget_, "drag-data-received", G_CALLBACK(on_data), this);
}

DropTarget::~DropTarget() {
  cancel_pending_leave();
  for (const gulong handler : handlers_) {
    if (handler != 0) g_signal_handler_disconnect(widget_, handler);
  }
}

void DropTarget::cancel_pending_leave() {
  if (pending_leave_ != 0) g_source_remove(pending_leave_);
  pending_leave_ = 0;
}

// Handled here, so the web view's own handler (which would pass the drag to the page) never runs.
// A drag that started inside this program (selected text in the page) stays the web view's own.
gboolean DropTarget::on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  auto& target = *static_cast<DropTarget*>(self);
  target.cancel_pending_leave();
  if (!target.inside_) {
    target.inside_ = true;
    target.report_({WindowEvent::Kind::DragEntered, {}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave also just before a drop; whether the drag really left is known once the loop
// has handled the events that came with it.
void DropTarget::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  if (gtk_drag_get_source_widget(context) != nullptr) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  auto& target = *static_cast<DropTarget*>(self);
  if (target.pending_leave_ == 0) target.pending_leave_ = g_idle_add(on_left_for_good, self);
}

gboolean DropTarget::on_left_for_good(gpointer self) {
  auto& target = *static_cast<DropTarget*>(self);
  target.pending_leave_ = 0;
  if (target.inside_ && !target.dropping_) {
    target.inside_ = false;
    target.report_({WindowEvent::Kind::DragLeft, {}});
  }
  return G_SOURCE_REMOVE;
}

gboolean DropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  auto& target = *static_cast<DropTarget*>(self);
  target.dropping_ = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
  return TRUE;
}

void DropTarget::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                         guint time, gpointer self) {
  auto& target = *static_cast<DropTarget*>(self);
  if (!target.dropping_) return;  // the web view asked for this data itself
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  target.dropping_ = false;
  target.inside_ = false;
  target.cancel_pending_leave();
  std::vector<std::string> paths = local_paths(data);
  gtk_drag_finish(context, TRUE, FALSE, time);
  target.report_({WindowEvent::Kind::Dropped, std::move(paths)});
}

}  // namespace tovrel::shell
