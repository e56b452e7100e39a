// Files and folders dragged from another program onto the web view. The shell takes the drag
// itself, so the page never sees a native drop; it only hears what the program tells it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "shell/shell.h"

namespace tovrel::shell {

class DropTarget {
 public:
  // Takes over the widget's drag-destination signals for as long as this lives.
  DropTarget(GtkWidget* widget, WindowEventHandler report);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                      guint info, guint time, gpointer self);
  static gboolean on_left_for_good(gpointer self);

  void cancel_pending_leave();

  GtkWidget* widget_;
  WindowEventHandler report_;
  bool inside_ = false;
  bool dropping_ = false;
  guint pending_leave_ = 0;
  gulong handlers_[4] = {};
};

}  // namespace tovrel::shell
