/*
 * Finds out which OpenGL renderer GDK gets, by making a throwaway context on a hidden 1x1 window
 * and reading its renderer string. A second function sorts such a string into software or not by
 * searching it for known names.
 */
#include "shell/gl_renderer.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "shell/glib_ptr.h"

namespace tovrel::shell {

namespace {

struct GdkWindowDestroy {
  void operator()(GdkWindow* window) const { gdk_window_destroy(window); }  // also drops our reference
};

}  // namespace

std::optional<std::string> gl_renderer_name() {
  // A window that is never shown, only to ask GDK for the same kind of context the view would get.
  GdkWindowAttr attributes{};
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  const std::unique_ptr<GdkWindow, GdkWindowDestroy> window(gdk_window_new(nullptr, &attributes, 0));
  if (!window) return std::nullopt;
  ErrorSlot create_error;
  // Declared after the window, so the context is released before the window is destroyed.
  const GObjectPtr<GdkGLContext> context(gdk_window_create_gl_context(window.get(), create_error.out()));
  ErrorSlot realize_error;
  if (!context || !gdk_gl_context_realize(context.get(), realize_error.out())) return std::nullopt;
  // glGetString needs a current context, and its string belongs to OpenGL, so the name is copied
  // before the context is cleared.
  gdk_gl_context_make_current(context.get());
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::optional<std::string> renderer;
  if (name) renderer = name;
  gdk_gl_context_clear_current();
  return renderer;
}

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // Folding to lower case lets "LLVMpipe (256 bits)" match "llvmpipe"; entries in SOFTWARE must
  // therefore be lower case.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 5> SOFTWARE = {"llvmpipe", "softpipe", "swrast", "swiftshader",
                                                        "software rasterizer"};
  return std::any_of(SOFTWARE.begin(), SOFTWARE.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace tovrel::shell
