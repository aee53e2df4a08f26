// An ordinary application window that the window manager manages, driven line by line on standard input with
// the requests a full-screen game or video player makes (EWMH client messages to the root window):
//   fullscreen 1|0   add or remove _NET_WM_STATE_FULLSCREEN
//   maximize 1|0     add or remove both maximised states
//   activate         ask to be the active window
//   quit             close the window and end
// It answers "ok" to each request once the server has it, and "ready 0xID" when it is first mapped.
// With --claim it plays a full-screen window over any rectangle, several displays too (a window manager puts
// a full-screen window on one display): unmanaged, it sets its own full-screen state and makes itself the
// root window's active window, as the window manager would, and keeps them until standard input ends. Usage:
// e2e_fullscreen_window [--claim] X Y W H RRGGBB
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void wm_state(Display* dpy, Window win, long action, const char* first, const char* second) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = action;
  ev.xclient.data.l[1] = (long)XInternAtom(dpy, first, False);
  ev.xclient.data.l[2] = second ? (long)XInternAtom(dpy, second, False) : 0;
  ev.xclient.data.l[3] = 1;  // a normal application asks
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

static void activate(Display* dpy, Window win) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // as a pager does: the user chose it, no focus-stealing prevention applies
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

static int claim(Display* dpy, int x, int y, unsigned w, unsigned h, unsigned long pixel) {
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.background_pixel = pixel;
  attrs.event_mask = StructureNotifyMask;
  Window root = DefaultRootWindow(dpy);
  Window win = XCreateWindow(dpy, root, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, win, "e2e-fullscreen-claim");
  Atom state = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  (unsigned char*)&state, 1);
  XMapRaised(dpy, win);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  (unsigned char*)&win, 1);
  XSync(dpy, False);
  printf("ready 0x%lx\n", (unsigned long)win);
  fflush(stdout);
  char buf[64];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}

int main(int argc, char** argv) {
  const int claiming = argc == 7 && strcmp(argv[1], "--claim") == 0;
  if (claiming) {
    ++argv;
    --argc;
  }
  if (argc != 6) {
    fprintf(stderr, "usage: %s [--claim] X Y W H RRGGBB\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned w = (unsigned)atoi(argv[3]), h = (unsigned)atoi(argv[4]);
  if (claiming) return claim(dpy, x, y, w, h, strtoul(argv[5], NULL, 16));
  int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs;
  attrs.background_pixel = strtoul(argv[5], NULL, 16);
  attrs.event_mask = StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, win, "e2e-fullscreen-window");
  // The place is the user's choice, so the window manager keeps it (and so the display it is on).
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize;
  hints->x = x;
  hints->y = y;
  hints->width = (int)w;
  hints->height = (int)h;
  XSetWMNormalHints(dpy, win, hints);
  XFree(hints);
  Atom close_atom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, win, &close_atom, 1);
  XMapWindow(dpy, win);
  XFlush(dpy);

  int announced = 0;
  char line[128];
  size_t used = 0;
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && !announced) {
        printf("ready 0x%lx\n", (unsigned long)win);
        fflush(stdout);
        announced = 1;
      }
    }
    struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return 1;
    if (!(fds[1].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = read(STDIN_FILENO, line + used, sizeof line - 1 - used);
    if (n <= 0) return 0;
    used += (size_t)n;
    line[used] = 0;
    char* end;
    while ((end = strchr(line, '\n'))) {
      *end = 0;
      if (strcmp(line, "fullscreen 1") == 0 || strcmp(line, "fullscreen 0") == 0) {
        wm_state(dpy, win, line[11] == '1', "_NET_WM_STATE_FULLSCREEN", NULL);
      } else if (strcmp(line, "maximize 1") == 0 || strcmp(line, "maximize 0") == 0) {
        wm_state(dpy, win, line[9] == '1', "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
      } else if (strcmp(line, "activate") == 0) {
        activate(dpy, win);
      } else if (strcmp(line, "quit") == 0) {
        XDestroyWindow(dpy, win);
        XSync(dpy, False);
        return 0;
      }
      XSync(dpy, False);
      printf("ok\n");
      fflush(stdout);
      size_t rest = used - (size_t)(end + 1 - line);
      memmove(line, end + 1, rest + 1);
      used = rest;
    }
  }
}
