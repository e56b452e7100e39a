// A drag source for the end-to-end tests: drags a text/uri-list from another X client onto the
// window of a running process, as a file manager would, without a window manager or a pointer.
// It speaks the XDND protocol version 5 (https://www.freedesktop.org/wiki/Specifications/XDND/)
// directly to the target's top-level window.
//
// Usage: xdnd_drag_source PID URI...
// Commands, one a line on stdin; each answers one line on stdout:
//   enter   drag in onto the middle of PID's window: "status accepted" or "status refused"
//   leave   drag off the window again: "left"
//   drop    drop there and hand over the URIs: "finished accepted" or "finished refused"
// A command that gets no answer from the window within five seconds ends the program with status 1.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr long XDND_VERSION = 5;
constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(5);

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct Atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, action_copy, uri_list, targets, wm_pid;

  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        action_copy(XInternAtom(d, "XdndActionCopy", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        wm_pid(XInternAtom(d, "_NET_WM_PID", False)) {}
};

std::optional<unsigned long> cardinal_property(Display* display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &remaining, &raw) !=
      Success) {
    return std::nullopt;
  }
  const XPtr<unsigned char> data(raw);
  if (actual != type || format != 32 || count != 1) return std::nullopt;
  return reinterpret_cast<const unsigned long*>(data.get())[0];
}

struct Target {
  Window window;
  long version;
};

// The process's shown top-level window that takes drops. With no window manager the top-level
// windows are the root's own children.
std::optional<Target> find_target(Display* display, const Atoms& atoms, unsigned long pid) {
  Window root_return = None, parent = None;
  Window* raw_children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &raw_children, &count)) {
    return std::nullopt;
  }
  const XPtr<Window> children(raw_children);
  for (unsigned int i = 0; i < count; ++i) {
    const Window window = children.get()[i];
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
    if (cardinal_property(display, window, atoms.wm_pid, XA_CARDINAL) != pid) continue;
    if (auto version = cardinal_property(display, window, atoms.aware, XA_ATOM)) {
      return Target{window, std::min(static_cast<long>(*version), XDND_VERSION)};
    }
  }
  return std::nullopt;
}

class DragSource {
 public:
  DragSource(Display* display, Target target, std::string uri_list)
      : display_(display), atoms_(display), target_(target), uri_list_(std::move(uri_list)) {
    source_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, atoms_.selection, source_, CurrentTime);
  }
  ~DragSource() { XDestroyWindow(display_, source_); }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // Comes in from the left edge to the middle in a few steps, as a hand does, each one answered
  // before the next is sent; the last answer is the one reported.
  std::string enter() {
    send(atoms_.enter, {static_cast<long>(source_), target_.version << 24, static_cast<long>(atoms_.uri_list), 0, 0});
    std::optional<XClientMessageEvent> answer;
    for (const int eighths : {0, 1, 2, 4}) {
      const auto [x, y] = window_point(eighths);
      send(atoms_.position, {static_cast<long>(source_), 0, (static_cast<long>(x) << 16) | y, CurrentTime,
                             static_cast<long>(atoms_.action_copy)});
      answer = wait_for(atoms_.status);
      if (!answer) return {};
    }
    return (answer->data.l[1] & 1) ? "status accepted" : "status refused";
  }

  std::string leave() {
    send(atoms_.leave, {static_cast<long>(source_), 0, 0, 0, 0});
    XSync(display_, False);
    return "left";
  }

  std::string drop() {
    send(atoms_.drop, {static_cast<long>(source_), 0, CurrentTime, 0, 0});
    const auto answer = wait_for(atoms_.finished);
    if (!answer) return {};
    return (answer->data.l[1] & 1) ? "finished accepted" : "finished refused";
  }

  int connection() const { return ConnectionNumber(display_); }

  // Answers the window's requests for the dragged data while this program waits for input.
  void serve_pending() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) answer_request(event.xselectionrequest);
    }
  }

 private:
  void send(Atom type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display_;
    event.xclient.window = target_.window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    std::copy(data.begin(), data.end(), event.xclient.data.l);
    XSendEvent(display_, target_.window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // The root coordinates of a point on the window's middle line, eighths of its width from the left.
  std::pair<int, int> window_point(int eighths) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, target_.window, &attributes);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display_, target_.window, DefaultRootWindow(display_), attributes.width * eighths / 8,
                          attributes.height / 2, &x, &y, &child);
    return {x, y};
  }

  void answer_request(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Old clients name no property; the target atom then serves as the property (ICCCM 2.2).
    const Atom property = request.property != None ? request.property : request.target;
    reply.xselection.property = None;
    if (request.target == atoms_.uri_list) {
      XChangeProperty(display_, request.requestor, property, atoms_.uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uri_list_.data()), static_cast<int>(uri_list_.size()));
      reply.xselection.property = property;
    } else if (request.target == atoms_.targets) {
      const Atom offered[] = {atoms_.targets, atoms_.uri_list};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      reply.xselection.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  // The window's client message of the given type, serving data requests on the way.
  std::optional<XClientMessageEvent> wait_for(Atom type) {
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_TIMEOUT;
    for (;;) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) answer_request(event.xselectionrequest);
        if (event.type == ClientMessage && event.xclient.message_type == type) return event.xclient;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd x_events{connection(), POLLIN, 0};
      poll(&x_events, 1, static_cast<int>(left.count()));
    }
  }

  Display* display_;
  Atoms atoms_;
  Target target_;
  std::string uri_list_;
  Window source_ = None;
};

// Reads one command line from stdin while the X connection keeps being served.
std::optional<std::string> next_command(DragSource& source) {
  std::string line;
  for (;;) {
    source.serve_pending();
    pollfd inputs[] = {{STDIN_FILENO, POLLIN, 0}, {source.connection(), POLLIN, 0}};
    if (poll(inputs, 2, -1) < 0) return std::nullopt;
    if (!(inputs[0].revents & (POLLIN | POLLHUP))) continue;
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PID URI...\n", argv[0]);
    return 2;
  }
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    std::fputs("xdnd_drag_source: no X display\n", stderr);
    return 1;
  }
  const unsigned long pid = std::stoul(argv[1]);
  const Atoms atoms(display.get());
  const auto target = find_target(display.get(), atoms, pid);
  if (!target) {
    std::fprintf(stderr, "xdnd_drag_source: no window of process %lu takes drops\n", pid);
    return 1;
  }
  // RFC 2483: one URI a line, each line ended by CR LF.
  std::string uri_list;
  for (int i = 2; i < argc; ++i) uri_list += std::string(argv[i]) + "\r\n";

  DragSource source(display.get(), *target, uri_list);
  const std::vector<std::pair<std::string, std::function<std::string()>>> commands = {
      {"enter", [&] { return source.enter(); }},
      {"leave", [&] { return source.leave(); }},
      {"drop", [&] { return source.drop(); }},
  };
  while (const auto command = next_command(source)) {
    const auto known = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.first == *command; });
    if (known == commands.end()) {
      std::fprintf(stderr, "xdnd_drag_source: unknown command \"%s\"\n", command->c_str());
      return 2;
    }
    const std::string answer = known->second();
    if (answer.empty()) {
      std::fprintf(stderr, "xdnd_drag_source: the window did not answer \"%s\"\n", command->c_str());
      return 1;
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
