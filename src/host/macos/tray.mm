// The status item and its menu. A left click is the shell's own (no menu), a right click opens the menu.
#include <cstring>

#include "host/macos/host_impl.h"

using namespace wispkins;
using namespace wispkins::macos;

@interface WSKTrayTarget : NSObject
- (instancetype)initWithImpl:(MacHost::Impl*)impl;
- (void)statusItemClicked:(id)sender;
- (void)menuItemChosen:(NSMenuItem*)item;
@end

@implementation WSKTrayTarget {
  MacHost::Impl* _impl;
}

- (instancetype)initWithImpl:(MacHost::Impl*)impl {
  if ((self = [super init])) _impl = impl;
  return self;
}

// The button sends its action on mouse-up of either button (set below). A Control-click counts as a right
// click, as everywhere on the Mac.
- (void)statusItemClicked:(id)sender {
  (void)sender;
  NSEvent* event = NSApp.currentEvent;
  const bool right =
      event.type == NSEventTypeRightMouseUp || (event.modifierFlags & NSEventModifierFlagControl) != 0;
  if (right || _impl->menu_on_left_click) {
    // With a menu set the item opens it and sends no action, so it is set only for this one click.
    NSStatusItem* item = _impl->status_item;
    item.menu = _impl->menu;
    [item.button performClick:nil];
    item.menu = nil;
    return;
  }
  if (_impl->on_tray) _impl->on_tray(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
}

- (void)menuItemChosen:(NSMenuItem*)item {
  NSString* identifier =
      [item.representedObject isKindOfClass:[NSString class]] ? item.representedObject : nil;
  if (_impl->on_menu && identifier) _impl->on_menu(text_of(identifier));
}
@end

namespace wispkins::macos {
namespace {

NSImage* image_from_rgba(const std::vector<uint8_t>& rgba, uint32_t side) {
  NSBitmapImageRep* bitmap =
      [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                              pixelsWide:side
                                              pixelsHigh:side
                                           bitsPerSample:8
                                         samplesPerPixel:4
                                                hasAlpha:YES
                                                isPlanar:NO
                                          colorSpaceName:NSDeviceRGBColorSpace
                                            bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                             bytesPerRow:side * 4
                                            bitsPerPixel:32];
  if (!bitmap || !bitmap.bitmapData) return nil;
  std::memcpy(bitmap.bitmapData, rgba.data(), rgba.size());
  // The icon's pixels are sRGB; left in the device's space they would shift in colour on wide-gamut screens.
  if (NSBitmapImageRep* srgb = [bitmap bitmapImageRepByRetaggingWithColorSpace:NSColorSpace.sRGBColorSpace]) {
    bitmap = srgb;
  }
  NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(side, side)];
  [image addRepresentation:bitmap];
  // Menu-bar height; the full-colour icon is not a template image.
  image.size = NSMakeSize(18, 18);
  [image setTemplate:NO];  // "template" is a C++ keyword: no dot syntax
  return image;
}

}  // namespace

Status MacHost::create_tray(const TraySettings& settings, std::function<void(const TrayEvent&)> on_tray,
                            std::function<void(const std::string& menu_id)> on_menu) {
  if (impl_->status_item) return fail("the tray icon exists already");
  const size_t side = settings.icon_size;
  if (side == 0 || settings.icon_rgba.size() != side * side * 4) {
    return fail("tray icon must be a square RGBA image");
  }
  NSImage* image = image_from_rgba(settings.icon_rgba, settings.icon_size);
  if (!image) return fail("the tray icon image could not be made");

  impl_->tray_target = [[WSKTrayTarget alloc] initWithImpl:impl_.get()];
  NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
  menu.autoenablesItems = NO;
  for (const MenuEntry& entry : settings.menu) {
    if (entry.separator) {
      [menu addItem:[NSMenuItem separatorItem]];
      continue;
    }
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ns(entry.text)
                                                  action:@selector(menuItemChosen:)
                                           keyEquivalent:@""];
    item.target = impl_->tray_target;
    item.representedObject = ns(entry.id);
    item.enabled = YES;
    [menu addItem:item];
  }

  NSStatusItem* item = [NSStatusBar.systemStatusBar statusItemWithLength:NSVariableStatusItemLength];
  if (!item || !item.button) return fail("the menu bar gave no status item");
  item.autosaveName = ns(settings.id);
  item.button.image = image;
  item.button.toolTip = ns(settings.tooltip);
  item.button.target = impl_->tray_target;
  item.button.action = @selector(statusItemClicked:);
  [item.button sendActionOn:NSEventMaskLeftMouseUp | NSEventMaskRightMouseUp];

  impl_->status_item = item;
  impl_->menu = menu;
  impl_->on_tray = std::move(on_tray);
  impl_->on_menu = std::move(on_menu);
  impl_->menu_on_left_click = settings.menu_on_left_click;
  return {};
}

}  // namespace wispkins::macos
