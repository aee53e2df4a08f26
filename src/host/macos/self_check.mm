// The macOS host's own checks for the self-check: what AppKit, dyld and the code signature say of the stage
// windows and the app bundle, which the seam does not show.
#import <Security/Security.h>
#include <mach-o/dyld.h>

#include "host/macos/bundle_check.h"
#include "host/macos/host_impl.h"
#include "host/macos/stage_view.h"

namespace wispkins::macos {
namespace {

bool near(CGFloat a, CGFloat b) {
  return a - b < 0.5 && b - a < 0.5;
}

std::string frame_text(NSRect r) {
  return std::to_string(static_cast<long>(r.size.width)) + "x" +
         std::to_string(static_cast<long>(r.size.height)) + " at " +
         std::to_string(static_cast<long>(r.origin.x)) + "," + std::to_string(static_cast<long>(r.origin.y));
}

bool has_item(NSMenu* menu, SEL action, NSString* key) {
  for (NSMenuItem* item in menu.itemArray) {
    if (item.action == action && [item.keyEquivalent isEqualToString:key]) return true;
  }
  return false;
}

// The Edit menu's key equivalents the page's text fields rely on.
std::string edit_menu_problem() {
  NSMenu* bar = NSApp.mainMenu;
  if (!bar) return "there is no main menu";
  for (NSMenuItem* top in bar.itemArray) {
    NSMenu* menu = top.submenu;
    if (!menu || !has_item(menu, @selector(copy:), @"c")) continue;
    const std::pair<SEL, NSString*> wanted[] = {{@selector(cut:), @"x"},
                                                {@selector(paste:), @"v"},
                                                {@selector(selectAll:), @"a"},
                                                {@selector(undo:), @"z"},
                                                {@selector(redo:), @"z"}};
    for (const auto& [action, key] : wanted) {
      if (!has_item(menu, action, key)) return "the Edit menu lacks " + text_of(NSStringFromSelector(action));
    }
    return {};
  }
  return "no menu has Copy (Command-C)";
}

// Libraries dyld loaded from outside the system and the bundle: a path of the build machine.
std::string loaded_from_outside(NSString* bundle) {
  std::string outside;
  const std::string inside = text_of(bundle) + "/";
  for (uint32_t i = 0; i < _dyld_image_count(); ++i) {
    const char* name = _dyld_get_image_name(i);
    if (!name) continue;
    const std::string path(name);
    if (system_library(path) || path.starts_with("/Library/Apple/") || path.starts_with(inside)) continue;
    outside += (outside.empty() ? "" : ", ") + path;
  }
  return outside;
}

// Whether the bundle's signature still seals everything in it, nested libraries included.
std::string signature_problem(NSString* bundle) {
  SecStaticCodeRef code = nullptr;
  OSStatus status = SecStaticCodeCreateWithPath((__bridge CFURLRef)[NSURL fileURLWithPath:bundle],
                                                kSecCSDefaultFlags, &code);
  if (status != errSecSuccess || !code)
    return "the signature cannot be read (error " + std::to_string(status) + ")";
  status = SecStaticCodeCheckValidity(
      code, kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate, nullptr);
  CFRelease(code);
  if (status != errSecSuccess)
    return "the signature does not match the bundle (error " + std::to_string(status) + ")";
  return {};
}

}  // namespace

std::vector<CheckResult> MacHost::platform_checks(const std::vector<std::string>& labels) {
  std::vector<CheckResult> results;
  NSArray<NSScreen*>* screens = NSScreen.screens;
  const RuntimeSettings& settings = impl_->settings;

  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i];
    StageWindow* w = impl_->find(label);
    if (!w) {
      results.push_back({"AppKit window, " + label, "the host has no such window"});
      continue;
    }
    NSPanel* panel = w->panel;

    // The seam's pixels are AppKit's points times the scale: the frame must be the screen's, exactly.
    std::string problem;
    if (i >= screens.count) {
      problem = "there is no screen " + std::to_string(i);
    } else if (const NSRect want = screens[i].frame, have = panel.frame;
               !near(want.origin.x, have.origin.x) || !near(want.origin.y, have.origin.y) ||
               !near(want.size.width, have.size.width) || !near(want.size.height, have.size.height)) {
      problem = "the panel is " + frame_text(have) + ", its screen " + frame_text(want);
    }
    results.push_back({"frame against NSScreen, " + label, problem});

    results.push_back(
        {"window level " + settings.stage_level_name + ", " + label,
         panel.level == settings.stage_level ? "" : "the panel's level is " + std::to_string(panel.level)});

    const NSWindowCollectionBehavior behavior = panel.collectionBehavior;
    const NSWindowCollectionBehavior wanted = impl_->stage_behavior(true);
    results.push_back(
        {std::string("collection behaviour (on every Space") +
             (settings.fullscreen_auxiliary ? ", full-screen auxiliary), " : "), ") + label,
         behavior == wanted ? "" : "it is " + std::to_string(behavior) + ", not " + std::to_string(wanted)});

    problem.clear();
    (void)set_ignore_cursor_events(label, true);
    const bool ignored = panel.ignoresMouseEvents;
    (void)set_ignore_cursor_events(label, false);
    if (!ignored || panel.ignoresMouseEvents) problem = "ignoresMouseEvents does not follow";
    results.push_back({"pointer pass-through, " + label, problem});

    problem.clear();
    if (!(panel.styleMask & NSWindowStyleMaskNonactivatingPanel))
      problem = "the panel would activate the app";
    if (panel.isOpaque || panel.backgroundColor.alphaComponent != 0) problem = "the panel is not transparent";
    if (panel.hidesOnDeactivate) problem = "the panel hides when another app is active";
    if (!panel.becomesKeyOnlyIfNeeded) problem = "a click on the character would take the keyboard";
    results.push_back({"stage panel, " + label, problem});

    auto* view = static_cast<WSKStageWebView*>(w->view);
    NSTrackingArea* area = view.alwaysTracking;
    const bool tracked = area && [view.trackingAreas containsObject:area] &&
                         (area.options & NSTrackingActiveAlways) && (area.options & NSTrackingMouseMoved);
    results.push_back(
        {"mouse tracking while not key, " + label, tracked ? "" : "the web view has no such tracking area"});

    const id<WKUIDelegate> ui = view.UIDelegate;
    const bool answers =
        ui &&
        [ui respondsToSelector:@selector(webView:
                                   runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:)] &&
        [ui respondsToSelector:@selector
            (webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:)] &&
        [ui respondsToSelector:@selector(webView:
                                   runOpenPanelWithParameters:initiatedByFrame:completionHandler:)];
    results.push_back({"page dialogs and file panels, " + label,
                       answers ? "" : "the web view has no UI delegate for them"});
  }

  results.push_back(
      {"accessory app", NSApp.activationPolicy == NSApplicationActivationPolicyAccessory
                            ? ""
                            : "the activation policy is " + std::to_string(NSApp.activationPolicy)});
  results.push_back({"Edit menu for text fields", edit_menu_problem()});

  // The bundle: only a check run from Wispkins.app says anything about what is handed to others.
  NSString* bundle = NSBundle.mainBundle.bundlePath;
  if (![bundle.pathExtension isEqualToString:@"app"]) {
    results.push_back({"app bundle", "started outside an app bundle (" + text_of(bundle) +
                                         "); run Wispkins.app/Contents/MacOS/Wispkins --self-check"});
    return results;
  }
  const std::string outside = loaded_from_outside(bundle);
  results.push_back({"libraries loaded from the system and the bundle only",
                     outside.empty() ? "" : "loaded from elsewhere: " + outside});
  id claimed = NSBundle.mainBundle.infoDictionary[@"LSMinimumSystemVersion"];
  const std::string minimum = [claimed isKindOfClass:[NSString class]] ? text_of(claimed) : std::string();
  std::string problems;
  for (const auto& problem : bundle_problems(std::filesystem::path(text_of(bundle)), minimum)) {
    problems += (problems.empty() ? "" : "; ") + problem;
  }
  results.push_back({"bundle names no build-machine path and needs no newer macOS than " +
                         (minimum.empty() ? std::string("it claims") : minimum),
                     problems});
  results.push_back({"bundle signature", signature_problem(bundle)});
  return results;
}

}  // namespace wispkins::macos
