// A native Wayland window (GTK forced onto its Wayland backend) that stands in for "the user's app below the
// stage": it fills itself with one colour and writes every pointer and keyboard event it receives to a file,
// one line each, flushed at once. Coordinates are in the window's own surface pixels. Lines:
//   ready W H | size W H | enter X Y | leave X Y | motion X Y | press B X Y | release B X Y
//   focus-in | focus-out | key-press NAME | key-release NAME
// B is the GDK button number (1 left, 2 middle, 3 right). The window has no decorations, so surface and
// window coordinates are the same.
// Usage: e2e_wl_logger LOG_FILE APP_ID [RRGGBB [fullscreen@X,Y]]   (full-screen on the output that holds the
// layout point X,Y, for compositors that cannot be told where to put a window)
#include <gtk/gtk.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* out;
static double red = 0.18, green = 0.49, blue = 0.2;
static gboolean announced;

static void note(const char* fmt, ...) G_GNUC_PRINTF(1, 2);

static void note(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vfprintf(out, fmt, args);
  va_end(args);
  fputc('\n', out);
  fflush(out);
}

static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)data;
  cairo_set_source_rgb(cr, red, green, blue);
  cairo_paint(cr);
  if (!announced) {
    announced = TRUE;
    note("ready %d %d", gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  }
  return TRUE;
}

static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  (void)widget;
  (void)data;
  note("size %d %d", ev->width, ev->height);
  return FALSE;
}

static gboolean on_crossing(GtkWidget* widget, GdkEventCrossing* ev, gpointer data) {
  (void)widget;
  (void)data;
  note("%s %.1f %.1f", ev->type == GDK_ENTER_NOTIFY ? "enter" : "leave", ev->x, ev->y);
  return FALSE;
}

static gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
  (void)widget;
  (void)data;
  note("motion %.1f %.1f", ev->x, ev->y);
  return FALSE;
}

static gboolean on_button(GtkWidget* widget, GdkEventButton* ev, gpointer data) {
  (void)widget;
  (void)data;
  // Double and triple presses come as extra events after the plain ones; they would count a click twice.
  if (ev->type != GDK_BUTTON_PRESS && ev->type != GDK_BUTTON_RELEASE) return FALSE;
  note("%s %u %.1f %.1f", ev->type == GDK_BUTTON_PRESS ? "press" : "release", ev->button, ev->x, ev->y);
  return FALSE;
}

static gboolean on_focus(GtkWidget* widget, GdkEventFocus* ev, gpointer data) {
  (void)widget;
  (void)data;
  note("%s", ev->in ? "focus-in" : "focus-out");
  return FALSE;
}

static gboolean on_key(GtkWidget* widget, GdkEventKey* ev, gpointer data) {
  (void)widget;
  (void)data;
  const char* name = gdk_keyval_name(ev->keyval);
  note("%s %s", ev->type == GDK_KEY_PRESS ? "key-press" : "key-release", name ? name : "unknown");
  return FALSE;
}

int main(int argc, char** argv) {
  int fx = 0, fy = 0;
  if (argc < 3 || argc > 5 || (argc == 5 && sscanf(argv[4], "fullscreen@%d,%d", &fx, &fy) != 2)) {
    fprintf(stderr, "usage: %s LOG_FILE APP_ID [RRGGBB [fullscreen@X,Y]]\n", argv[0]);
    return 2;
  }
  gboolean fullscreen = argc == 5;
  if (argc >= 4) {
    unsigned long rgb = strtoul(argv[3], NULL, 16);
    red = (double)((rgb >> 16) & 0xff) / 255.0;
    green = (double)((rgb >> 8) & 0xff) / 255.0;
    blue = (double)(rgb & 0xff) / 255.0;
  }
  out = fopen(argv[1], "a");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  // Only the Wayland backend: falling back to XWayland would make it the wrong kind of window silently.
  gdk_set_allowed_backends("wayland");
  g_set_prgname(argv[2]);  // the toplevel's app_id, which compositor rules and tree queries match on
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "e2e_wl_logger: cannot open a Wayland display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  // The events are taken from a drawing area that fills the window: handlers on the toplevel itself run twice
  // for each pointer event on this GTK's Wayland backend.
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK |
                                  GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), NULL);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), NULL);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(on_crossing), NULL);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(on_crossing), NULL);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), NULL);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), NULL);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_button), NULL);
  // Keyboard focus is the toplevel's: it gains and loses it as the compositor says.
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (fullscreen) {
    GdkDisplay* display = gdk_display_get_default();
    int chosen = -1;
    for (int i = 0; i < gdk_display_get_n_monitors(display); i++) {
      GdkRectangle r;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
      if (fx >= r.x && fx < r.x + r.width && fy >= r.y && fy < r.y + r.height) chosen = i;
    }
    if (chosen < 0) {
      fprintf(stderr, "e2e_wl_logger: no output holds %d,%d\n", fx, fy);
      return 1;
    }
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gdk_screen_get_default(), chosen);
  }
  gtk_widget_show_all(window);
  gtk_main();
  fclose(out);
  return 0;
}
