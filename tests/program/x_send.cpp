// Does to a window on the X display what a user or another program does,
// and looks at it. Used by the program tests under Xvfb.
//   vorn_xsend WINDOW_ID close        asks it to close, as a window
//                                     manager's close button does (a
//                                     WM_DELETE_WINDOW message)
//   vorn_xsend WINDOW_ID escape|f11   presses and releases the key in it
//   vorn_xsend WINDOW_ID key NAME MS  presses the key of that X keysym name
//                                     ("1", "Return") and holds it MS
//                                     milliseconds before the release, so
//                                     that a program sampling its keys once
//                                     a picture sees it held
//   vorn_xsend WINDOW_ID resize W H   asks for a new size, as a user's drag
//                                     does through the window manager
//   vorn_xsend WINDOW_ID destroy      destroys it from outside
//   vorn_xsend WINDOW_ID black        prints its size and how many of its
//                                     pixels are not black, with the box
//                                     around them; exits 0 when all are
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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

int send_key(Display* display, Window window, KeySym symbol, long hold_ms = 0) {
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
  if (hold_ms > 0) {
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  }
  event.type = KeyRelease;
  ok = ok && XSendEvent(display, window, True, KeyReleaseMask, &event) != 0;
  return ok;
}

// Reads the window's pixels back: "WxH nonblack N" and, when N > 0, the box
// "at X0,Y0-X1,Y1" that holds them. 1 when every pixel is black.
int all_black(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return 0;
  XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                            AllPlanes, ZPixmap);
  if (!image) return 0;
  long nonblack = 0;
  int x0 = attributes.width, y0 = attributes.height, x1 = -1, y1 = -1;
  for (int y = 0; y < attributes.height; y++) {
    for (int x = 0; x < attributes.width; x++) {
      if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0) continue;
      nonblack++;
      if (x < x0) x0 = x;
      if (y < y0) y0 = y;
      if (x > x1) x1 = x;
      if (y > y1) y1 = y;
    }
  }
  XDestroyImage(image);
  std::printf("%dx%d nonblack %ld", attributes.width, attributes.height, nonblack);
  if (nonblack > 0) std::printf(" at %d,%d-%d,%d", x0, y0, x1, y1);
  std::printf("\n");
  return nonblack == 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: vorn_xsend WINDOW_ID close|escape|f11|destroy|black|resize W H|key NAME MS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* what = argv[2];
  const bool resize = std::strcmp(what, "resize") == 0;
  const bool key = std::strcmp(what, "key") == 0;
  if (resize || key ? argc != 5 : argc != 3) return usage();
  Window window = Window(std::strtoul(argv[1], nullptr, 0));
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vorn_xsend: no X display\n");
    return 1;
  }
  int ok = 0;
  bool looked = false;
  if (std::strcmp(what, "close") == 0) {
    ok = send_close(display, window);
  } else if (std::strcmp(what, "escape") == 0) {
    ok = send_key(display, window, XK_Escape);
  } else if (std::strcmp(what, "f11") == 0) {
    ok = send_key(display, window, XK_F11);
  } else if (key) {
    KeySym symbol = XStringToKeysym(argv[3]);
    long hold_ms = std::strtol(argv[4], nullptr, 10);
    // A hold is a user's press, not a wait for something: a second at most.
    ok = symbol != NoSymbol && hold_ms >= 0 && hold_ms <= 1000 &&
         send_key(display, window, symbol, hold_ms);
  } else if (std::strcmp(what, "destroy") == 0) {
    ok = XDestroyWindow(display, window) != 0;
  } else if (resize) {
    ok = XResizeWindow(display, window, unsigned(std::strtoul(argv[3], nullptr, 0)),
                       unsigned(std::strtoul(argv[4], nullptr, 0))) != 0;
  } else if (std::strcmp(what, "black") == 0) {
    looked = true;
    ok = all_black(display, window);
  } else {
    XCloseDisplay(display);
    return usage();
  }
  XSync(display, False);
  XCloseDisplay(display);
  if (!ok && !looked) std::fprintf(stderr, "vorn_xsend: the request could not be sent\n");
  return ok ? 0 : 1;
}
