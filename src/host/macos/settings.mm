// What a user can change without a rebuild, for the few choices that only hardware can settle. The shell
// reads no configuration file; these come from the app's user defaults (defaults write <app id> KEY VALUE,
// or once, as -KEY VALUE after the executable's path), read when the first stage window is made.
#include "host/macos/host_impl.h"

namespace wispkins::macos {
namespace {

// The window levels a stage may take, by the name a user writes.
struct NamedLevel {
  const char* name;
  NSWindowLevel level;
};

}  // namespace

RuntimeSettings read_runtime_settings(const HostIdentity& identity, bool development_build) {
  RuntimeSettings settings;
  settings.inspectable = development_build;
  NSUserDefaults* defaults = NSUserDefaults.standardUserDefaults;
  const std::string where = "defaults write " + identity.app_id + " ";

  // Above the Dock and the menu bar, below the menus the status item opens: the character must not slip
  // under either. "floating" lets both cover it; "screen-saver" covers the tray's own menu too.
  const NamedLevel levels[] = {{"status", NSStatusWindowLevel},
                               {"floating", NSFloatingWindowLevel},
                               {"screen-saver", NSScreenSaverWindowLevel}};
  settings.stage_level = NSStatusWindowLevel;
  settings.stage_level_name = "status";
  if (NSString* value = [defaults stringForKey:@"StageLevel"]) {
    const std::string name = text_of(value);
    bool known = false;
    for (const NamedLevel& level : levels) {
      if (name != level.name) continue;
      settings.stage_level = level.level;
      settings.stage_level_name = level.name;
      known = true;
    }
    if (!known) {
      diagnose("StageLevel \"" + name +
               "\" is not a stage level (status, floating or screen-saver); using status. " +
               "Change it with " + where + "StageLevel floating");
    }
  }
  // Whether stage windows join other apps' full-screen Spaces as auxiliary windows. Reports disagree between
  // system versions on whether that is needed or makes the stage land on the desktop Space instead; without
  // it is what works for an accessory app with non-activating panels in most reports.
  if ([defaults objectForKey:@"StageFullScreenAuxiliary"]) {
    settings.fullscreen_auxiliary = [defaults boolForKey:@"StageFullScreenAuxiliary"];
  }
  // Safari's Develop menu lists a web view only when it allows inspection (macOS 13.3 and later); development
  // builds allow it, and with it WebKit's own context menu.
  if ([defaults objectForKey:@"WebInspectable"])
    settings.inspectable = [defaults boolForKey:@"WebInspectable"];
  return settings;
}

}  // namespace wispkins::macos
