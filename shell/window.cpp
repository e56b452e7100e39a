#include "shell/window.h"

#include <algorithm>
#include <cmath>

#include "shell/glib_ptr.h"

namespace tovrel::shell {

namespace {

// Wide enough to hit with a mouse, narrow enough not to steal the page's own edges.
constexpr double RESIZE_BAND = 6;
// Along each edge, this far from a corner the press takes the corner (two edges at once).
constexpr double CORNER_REACH = 16;

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const double reach_x = std::min(CORNER_REACH, width / 2.0);
  const double reach_y = std::min(CORNER_REACH, height / 2.0);
  const bool in_left = x < RESIZE_BAND, in_right = x >= width - RESIZE_BAND;
  const bool in_top = y < RESIZE_BAND, in_bottom = y >= height - RESIZE_BAND;
  if (!in_left && !in_right && !in_top && !in_bottom) return std::nullopt;
  const bool near_left = x < reach_x, near_right = x >= width - reach_x;
  const bool near_top = y < reach_y, near_bottom = y >= height - reach_y;
  if ((in_top && near_left) || (in_left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((in_top && near_right) || (in_right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((in_bottom && near_left) || (in_left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((in_bottom && near_right) || (in_right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (in_top) return GDK_WINDOW_EDGE_NORTH;
  if (in_bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (in_left) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

GdkRGBA gdk_color_of(std::uint32_t rgba) {
  return GdkRGBA{((rgba >> 24) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0,
                 (rgba & 0xFF) / 255.0};
}

MainWindow::MainWindow(const WindowConfig& config, GtkWidget* web_view, CloseHandler on_close)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), web_view_(web_view), on_close_(std::move(on_close)) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  // Without decorations the window gets no frame from the window manager; a compositor that draws
  // shadows for such windows still draws its own, which is all the shadow we ask for.
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, TRUE);
  apply_background(config.background_rgba);

  gtk_container_add(GTK_CONTAINER(window_), web_view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  // Connected handlers run before the web view's own class handlers, so a press in the resize
  // band never reaches the page.
  g_signal_connect(web_view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(web_view_, "button-release-event", G_CALLBACK(on_button_release), this);
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(web_view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void MainWindow::apply_background(std::uint32_t rgba) {
  // The window paints this until the web view's first frame, and the web view until the page's.
  const GdkRGBA color = gdk_color_of(rgba);
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  const GCharPtr color_text(gdk_rgba_to_string(&color));
  const std::string css = std::string("window { background-color: ") + color_text.get() + "; }";
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void MainWindow::show() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(web_view_);
}

void MainWindow::hide() {
  gtk_widget_hide(window_);
  gdk_display_flush(gtk_widget_get_display(window_));  // the event loop will not run again to send it
}

void MainWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void MainWindow::toggle_maximize() {
  if (is_maximized()) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

Status MainWindow::start_dragging() {
  if (!pointer_.held) return fail("start_dragging needs a mouse button held down on the window");
  // From where the pointer is now, so the window does not jump by what it moved since the press.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(pointer_.button),
                             static_cast<gint>(std::lround(pointer_.x_root)),
                             static_cast<gint>(std::lround(pointer_.y_root)), pointer_.time);
  pointer_.held = false;  // the window manager has the pointer until the button comes up
  return {};
}

void MainWindow::set_fullscreen(bool on) {
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
}

bool MainWindow::is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

bool MainWindow::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; }

void MainWindow::set_icon_png(GBytes* png) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(png));
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr));
  if (icon) gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
}

void MainWindow::set_title(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

bool MainWindow::can_resize() const {
  return (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) == 0;
}

void MainWindow::show_edge_cursor(std::optional<GdkWindowEdge> edge) {
  if (edge == cursor_edge_) return;
  cursor_edge_ = edge;
  GdkWindow* surface = gtk_widget_get_window(web_view_);
  if (!surface) return;
  if (!edge) {
    // Back to the default; the web view sets the page's own cursor with its next pointer event.
    gdk_window_set_cursor(surface, nullptr);
    return;
  }
  GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gdk_window_get_display(surface), cursor_name(*edge)));
  gdk_window_set_cursor(surface, cursor.get());
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // The window stays: ending the process is the exit path's job, which never returns.
  static_cast<MainWindow*>(self)->on_close_();
  return TRUE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->state_ = event->new_window_state;
  if (!window->can_resize()) window->show_edge_cursor(std::nullopt);
  return FALSE;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  Pointer& pointer = window->pointer_;
  const guint held_mask = pointer.button >= 1 && pointer.button <= 5 ? (GDK_BUTTON1_MASK << (pointer.button - 1)) : 0;
  pointer.held = pointer.held && (event->state & held_mask) != 0;
  pointer.x_root = event->x_root;
  pointer.y_root = event->y_root;
  pointer.time = event->time;
  std::optional<GdkWindowEdge> edge;
  // While a button is held the page keeps every move (a pan or a selection may cross the edge).
  if (window->can_resize() && !pointer.held) {
    edge = resize_edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget));
  }
  window->show_edge_cursor(edge);
  return edge ? TRUE : FALSE;
}

gboolean MainWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  window->pointer_ = Pointer{event->button, true, event->x_root, event->y_root, event->time};
  if (event->button != GDK_BUTTON_PRIMARY || !window->can_resize()) return FALSE;
  const auto edge = resize_edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget),
                                   gtk_widget_get_allocated_height(widget));
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(window->window_), *edge, static_cast<gint>(event->button),
                               static_cast<gint>(std::lround(event->x_root)),
                               static_cast<gint>(std::lround(event->y_root)), event->time);
  return TRUE;
}

gboolean MainWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (event->button == window->pointer_.button) window->pointer_.held = false;
  return FALSE;
}

}  // namespace tovrel::shell
