// Does to a window on the X display what a user does: closes it as a
// window manager's close button asks (a WM_DELETE_WINDOW message), or
// presses and releases the Escape key in it. Used by the program tests
// under Xvfb, where no window manager runs.
//   vorn_xsend WINDOW_ID close|escape
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

int send_key(Display* display, Window window, KeySym symbol) {
  XEvent event{};
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.subwindow = None;
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, symbol);
  if (event.xkey.keycode == 0) return 0;
  // The window takes the keyboard focus first, as a click on it would give.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  event.type = KeyPress;
  int ok = XSendEvent(display, window, True, KeyPressMask, &event) != 0;
  event.type = KeyRelease;
  ok = ok && XSendEvent(display, window, True, KeyReleaseMask, &event) != 0;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "close") != 0 && std::strcmp(argv[2], "escape") != 0)) {
    std::fprintf(stderr, "usage: vorn_xsend WINDOW_ID close|escape\n");
    return 2;
  }
  Window window = Window(std::strtoul(argv[1], nullptr, 0));
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vorn_xsend: no X display\n");
    return 1;
  }
  int ok = std::strcmp(argv[2], "close") == 0 ? send_close(display, window)
                                             : send_key(display, window, XK_Escape);
  XSync(display, False);
  XCloseDisplay(display);
  if (!ok) std::fprintf(stderr, "vorn_xsend: the event could not be sent\n");
  return ok ? 0 : 1;
}
