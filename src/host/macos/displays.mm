// Displays and the pointer, in the seam's one desktop space of physical pixels (see geometry.h).
#include "host/macos/host_impl.h"

namespace wispkins::macos {

DesktopMap MacHost::Impl::desktop() const {
  std::vector<ScreenFrame> frames;
  // The first screen is the primary one: it has the menu bar and the origin of the global space.
  for (NSScreen* screen in NSScreen.screens) {
    const NSRect f = screen.frame;
    frames.push_back({f.origin.x, f.origin.y, f.size.width, f.size.height, screen.backingScaleFactor});
  }
  return DesktopMap(std::move(frames));
}

Result<std::vector<Display>> MacHost::displays() {
  return impl_->desktop().displays();
}

Result<std::optional<Display>> MacHost::primary_display() {
  const DesktopMap map = impl_->desktop();
  if (map.displays().empty()) return std::optional<Display>{};
  return std::optional<Display>{map.displays().front()};
}

Result<PhysicalPoint> MacHost::pointer_position() {
  // Read every time rather than tracked through events: a window that ignores the mouse gets no moves.
  const NSPoint p = NSEvent.mouseLocation;
  const DesktopMap map = impl_->desktop();
  if (map.displays().empty()) return fail("no screen");
  return map.to_physical({p.x, p.y});
}

Result<bool> MacHost::pointer_pressed() {
  // The buttons held right now, whichever application's window the pointer is over.
  return NSEvent.pressedMouseButtons != 0;
}

}  // namespace wispkins::macos
