// A virtual pointer and keyboard on a wlroots compositor, driven line by line from standard input. A headless
// compositor has no input devices at all, so its seat offers clients neither pointer nor keyboard until this
// client adds them; it stays running for as long as the test needs input.
// Usage: e2e_wl_input LAYOUT_X LAYOUT_Y LAYOUT_W LAYOUT_H   (the bounding box of every output, in layout
// pixels) Commands, each answered with "ok" once the compositor has processed it, or "error: ..." :
//   move X Y              the pointer to layout pixel (X, Y)
//   press B | release B   a button by its Linux code (272 left, 273 right, 274 middle)
//   click B               press and release
//   key CODE press|release   a key by its Linux code (KEY_A is 30); the compositor tracks modifiers itself
//   sync                  a round trip, nothing else
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwlr_virtual_pointer_manager_v1* pointer_manager;
static struct zwp_virtual_keyboard_manager_v1* keyboard_manager;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    keyboard_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The default keymap (us, evdev rules) handed to the compositor through a memory file.
static int send_keymap(struct zwp_virtual_keyboard_v1* keyboard) {
  struct xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!ctx) return -1;
  struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  struct xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(ctx);
    return -1;
  }
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  size_t size = strlen(text) + 1;
  int fd = memfd_create("e2e-keymap", MFD_CLOEXEC);
  int ok = fd >= 0 && write(fd, text, size) == (ssize_t)size;
  if (ok) zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
  if (fd >= 0) close(fd);
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(ctx);
  return ok ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s LAYOUT_X LAYOUT_Y LAYOUT_W LAYOUT_H\n", argv[0]);
    return 2;
  }
  long ox = strtol(argv[1], NULL, 10), oy = strtol(argv[2], NULL, 10);
  long width = strtol(argv[3], NULL, 10), height = strtol(argv[4], NULL, 10);
  if (width <= 0 || height <= 0) {
    fprintf(stderr, "e2e_wl_input: the layout box must have a size\n");
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "e2e_wl_input: cannot connect to the Wayland display: %s\n", strerror(errno));
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!seat || !pointer_manager || !keyboard_manager) {
    fprintf(stderr, "e2e_wl_input: the compositor lacks%s%s%s\n", seat ? "" : " wl_seat",
            pointer_manager ? "" : " zwlr_virtual_pointer_manager_v1",
            keyboard_manager ? "" : " zwp_virtual_keyboard_manager_v1");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager, seat);
  struct zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);
  if (send_keymap(keyboard) != 0) {
    fprintf(stderr, "e2e_wl_input: cannot build the keymap\n");
    return 1;
  }
  if (wl_display_roundtrip(display) < 0) {
    fprintf(stderr, "e2e_wl_input: the compositor refused the devices\n");
    return 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");

  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    char verb[32] = "", state[32] = "";
    long a = 0, b = 0;
    int n = sscanf(line, "%31s %ld %ld", verb, &a, &b);
    const char* error = NULL;
    if (n < 1) {
      continue;
    } else if (strcmp(verb, "move") == 0 && n == 3) {
      if (a < ox || b < oy || a > ox + width || b > oy + height) {
        error = "outside the layout";
      } else {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)(a - ox), (uint32_t)(b - oy),
                                                (uint32_t)width, (uint32_t)height);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
    } else if ((strcmp(verb, "press") == 0 || strcmp(verb, "release") == 0 || strcmp(verb, "click") == 0) &&
               n == 2) {
      if (strcmp(verb, "release") != 0) {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), (uint32_t)a, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
      if (strcmp(verb, "press") != 0) {
        zwlr_virtual_pointer_v1_button(pointer, now_ms(), (uint32_t)a, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
      }
    } else if (strcmp(verb, "key") == 0 && sscanf(line, "%31s %ld %31s", verb, &a, state) == 3 &&
               (strcmp(state, "press") == 0 || strcmp(state, "release") == 0)) {
      zwp_virtual_keyboard_v1_key(
          keyboard, now_ms(), (uint32_t)a,
          strcmp(state, "press") == 0 ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    } else if (strcmp(verb, "sync") != 0) {
      error = "unknown command";
    }
    if (wl_display_roundtrip(display) < 0) {
      printf("error: lost the compositor (%s)\n", strerror(wl_display_get_error(display)));
      return 1;
    }
    if (error)
      printf("error: %s: %s", error, line);
    else
      printf("ok\n");
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
