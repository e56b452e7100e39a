// The program's one top-level window: a GTK window without native decorations whose only child is
// the web view. Because the page draws its own frame, the window supplies its own resize edges and
// window moves, taken from the pointer events of the web view before WebKit sees them.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "shell/shell.h"

namespace tovrel::shell {

// The edge or corner under a point of a width x height window, if the point lies in the band along
// the border where a press resizes the window.
std::optional<GdkWindowEdge> resize_edge_at(double x, double y, int width, int height);

// 0xRRGGBBAA as GDK's colour.
GdkRGBA gdk_color_of(std::uint32_t rgba);

class MainWindow {
 public:
  using CloseHandler = std::function<void()>;

  // Builds the window around the web view (which it then owns); nothing is shown until show().
  MainWindow(const WindowConfig& config, GtkWidget* web_view, CloseHandler on_close);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show();
  // Takes the window off the screen at once, for the way out.
  void hide();
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

  void minimize();
  void toggle_maximize();
  // Moves the window with the pointer while the button pressed on the web view is still held. The
  // error says why not.
  Status start_dragging();
  void set_fullscreen(bool on);
  bool is_fullscreen() const;
  bool is_maximized() const;
  void set_title(const std::string& title);
  // The icon the desktop shows for the window, from PNG bytes; a picture that does not load is skipped.
  void set_icon_png(GBytes* png);

 private:
  // The pointer as the web view last saw it: the button of the latest press, and whether it is held.
  struct Pointer {
    guint button = 0;
    bool held = false;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  };

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer self);

  bool can_resize() const;
  void show_edge_cursor(std::optional<GdkWindowEdge> edge);
  void apply_background(std::uint32_t rgba);

  GtkWidget* window_ = nullptr;  // ours until the process ends; destroyed only by the destructor
  GtkWidget* web_view_ = nullptr;
  CloseHandler on_close_;
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<GdkWindowEdge> cursor_edge_;
  Pointer pointer_;
};

}  // namespace tovrel::shell
