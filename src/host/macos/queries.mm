// What a page may ask about its own window and the machine, and the few window operations it may start:
// title, appearance, state, sizes, maximising, dragging, the web view's area, displays' names, user
// directories, revealing a file in the Finder.
#include "host/macos/host_impl.h"

namespace wispkins::macos {
namespace {

uint32_t to_pixels(CGFloat points, CGFloat scale) {
  return static_cast<uint32_t>(std::max<CGFloat>(0, points * scale));
}

Result<std::filesystem::path> path_of(NSURL* url) {
  if (!url || !url.fileSystemRepresentation) return fail("unknown path");
  return std::filesystem::path(url.fileSystemRepresentation);
}

Result<std::filesystem::path> user_folder(NSSearchPathDirectory which) {
  return path_of(
      [NSFileManager.defaultManager URLsForDirectory:which inDomains:NSUserDomainMask].firstObject);
}

}  // namespace

Result<std::string> MacHost::window_title(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  return text_of(w->panel.title);
}

Result<std::optional<std::string>> MacHost::window_theme(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  NSAppearanceName match = [NSApp.effectiveAppearance
      bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
  if (!match) return std::optional<std::string>{};
  return std::optional<std::string>([match isEqualToString:NSAppearanceNameDarkAqua] ? "dark" : "light");
}

Result<WindowState> MacHost::window_state(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  NSPanel* panel = w->panel;
  WindowState state;
  state.maximized = (panel.styleMask & NSWindowStyleMaskTitled) ? panel.isZoomed : w->maximized;
  state.minimized = panel.isMiniaturized;
  state.fullscreen = (panel.styleMask & NSWindowStyleMaskFullScreen) != 0;
  state.focused = panel.isKeyWindow;
  state.visible = panel.isVisible;
  state.decorated = (panel.styleMask & NSWindowStyleMaskTitled) != 0;
  state.resizable = (panel.styleMask & NSWindowStyleMaskResizable) != 0;
  state.always_on_top = panel.level > NSNormalWindowLevel;
  return state;
}

Result<PhysicalSize> MacHost::window_size(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  const CGFloat scale = w->panel.backingScaleFactor;
  const NSRect frame = w->panel.frame;
  return PhysicalSize{to_pixels(frame.size.width, scale), to_pixels(frame.size.height, scale)};
}

Status MacHost::toggle_maximize(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  NSPanel* panel = w->panel;
  if (panel.styleMask & NSWindowStyleMaskTitled) {
    [panel zoom:nil];
    return {};
  }
  // zoom: would fit a borderless stage into the screen's visible frame (without menu bar and Dock) and
  // isZoomed means nothing for it: maximising fills the whole screen, and the next toggle puts it back.
  if (w->maximized) {
    [panel setFrame:w->frame_before_maximize display:YES];
    w->maximized = false;
    return {};
  }
  NSScreen* screen = panel.screen ? panel.screen : NSScreen.screens.firstObject;
  if (!screen) return fail("no screen to maximise on");
  w->frame_before_maximize = panel.frame;
  [panel setFrame:screen.frame display:YES];
  w->maximized = true;
  return {};
}

Status MacHost::start_dragging(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  // The page asks after a round trip; the press it reacts to was kept and counts only while still held.
  NSEvent* press = held_press(w);
  if (!press) return fail("a window can only be dragged while the primary button is held");
  [w->panel performWindowDragWithEvent:press];
  return {};
}

Result<PhysicalRect> MacHost::webview_bounds(const std::string& label) {
  StageWindow* w = impl_->find(label);
  if (!w) return fail("no window labelled " + label);
  const CGFloat scale = w->panel.backingScaleFactor;
  const NSRect content = static_cast<NSView*>(w->panel.contentView).frame;
  const NSRect view = w->view.frame;
  // AppKit counts from the bottom left of the content view; the seam from the top left.
  const CGFloat top = content.size.height - (view.origin.y + view.size.height);
  return PhysicalRect{static_cast<int32_t>(view.origin.x * scale), static_cast<int32_t>(top * scale),
                      to_pixels(view.size.width, scale), to_pixels(view.size.height, scale)};
}

Status MacHost::toggle_devtools(const std::string& label) {
  if (!impl_->find(label)) return fail("no window labelled " + label);
  // WKWebView has no public call that opens its inspector; Safari attaches to views that allow it.
  if (!impl_->settings.inspectable) {
    return fail("developer tools are off in this build; turn them on with: defaults write " +
                impl_->identity.app_id +
                " WebInspectable -bool YES, restart the shell, then use Safari's Develop menu");
  }
  return fail("developer tools cannot be opened by the page on macOS; use Safari's Develop menu");
}

std::vector<std::string> MacHost::display_names() {
  std::vector<std::string> names;
  for (NSScreen* screen in NSScreen.screens) names.push_back(text_of(screen.localizedName));
  return names;
}

Status MacHost::reveal_path(const std::filesystem::path& path) {
  NSURL* url = [NSURL fileURLWithPath:ns(path.string())];
  if (!url) return fail("cannot reveal " + path.string() + ": not a file path");
  [NSWorkspace.sharedWorkspace activateFileViewerSelectingURLs:@[ url ]];
  return {};
}

Result<std::filesystem::path> MacHost::user_directory(UserDirectory directory) {
  const std::string& id = impl_->identity.app_id;
  switch (directory) {
    case UserDirectory::Home:
      return std::filesystem::path(text_of(NSHomeDirectory()));
    case UserDirectory::Desktop:
      return user_folder(NSDesktopDirectory);
    case UserDirectory::Documents:
      return user_folder(NSDocumentDirectory);
    case UserDirectory::Downloads:
      return user_folder(NSDownloadsDirectory);
    case UserDirectory::Pictures:
      return user_folder(NSPicturesDirectory);
    case UserDirectory::Music:
      return user_folder(NSMusicDirectory);
    case UserDirectory::Videos:
      return user_folder(NSMoviesDirectory);
    case UserDirectory::Temp:
      return std::filesystem::path(text_of(NSTemporaryDirectory()));
    case UserDirectory::AppData:
    case UserDirectory::AppConfig:  // settings live beside the data on macOS
      return data_dir();
    case UserDirectory::AppCache: {
      auto base = user_folder(NSCachesDirectory);
      if (!base) return base;
      return *base / id;
    }
    case UserDirectory::AppLog: {
      auto base = user_folder(NSLibraryDirectory);
      if (!base) return base;
      return *base / "Logs" / id;
    }
  }
  return fail("unknown path");
}

std::string MacHost::host_version() {
  return "macOS " + text_of(NSProcessInfo.processInfo.operatingSystemVersionString) + ", WKWebView";
}

std::optional<std::string> MacHost::bundle_type() {
  return std::string("app");
}

bool MacHost::supports_multiple_windows() {
  return true;
}

}  // namespace wispkins::macos
