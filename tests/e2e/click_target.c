// A plain X window that stands in for "whatever lies below the stage": it fills a rectangle with one colour,
// stays at the bottom of the stack and prints every button press it receives on standard output.
// Usage: e2e_click_target X Y W H RRGGBB
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s X Y W H RRGGBB\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned w = (unsigned)atoi(argv[3]), h = (unsigned)atoi(argv[4]);
  unsigned long rgb = strtoul(argv[5], NULL, 16);
  int screen = DefaultScreen(dpy);
  XVisualInfo vi;
  unsigned long pixel = rgb;
  if (!XMatchVisualInfo(dpy, screen, DefaultDepth(dpy, screen), TrueColor, &vi))
    pixel = WhitePixel(dpy, screen);

  // Override-redirect: the window manager neither decorates nor moves it, so its place is exact.
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.background_pixel = pixel;
  attrs.event_mask = ButtonPressMask | ExposureMask | StructureNotifyMask;
  Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(dpy, win, "e2e-click-target");
  XMapWindow(dpy, win);
  XLowerWindow(dpy, win);
  XFlush(dpy);

  int announced = 0;
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && !announced) {
      XLowerWindow(dpy, win);
      XSync(dpy, False);
      printf("ready 0x%lx\n", (unsigned long)win);
      fflush(stdout);
      announced = 1;
    } else if (ev.type == ButtonPress) {
      printf("press %d %d %u\n", ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.button);
      fflush(stdout);
    }
  }
}
