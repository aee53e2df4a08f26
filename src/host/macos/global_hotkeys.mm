#include "host/macos/global_hotkeys.h"

#include <Carbon/Carbon.h>

#include "host/macos/host_impl.h"

namespace wispkins::macos {
namespace {

constexpr OSType kSignature = 'WSKH';

OSStatus on_hotkey_event(EventHandlerCallRef next, EventRef event, void* data) {
  (void)next;
  EventHotKeyID hot_key{};
  if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof hot_key, nullptr,
                        &hot_key) != noErr ||
      hot_key.signature != kSignature) {
    return eventNotHandledErr;
  }
  static_cast<GlobalHotkeys*>(data)->on_event(hot_key.id, GetEventKind(event) == kEventHotKeyPressed);
  return noErr;
}

// Whether the system's own "Move focus to next window" shortcut (symbolic hot key 27, Command-` unless the
// user changed it) is on and uses this combination: it then takes the key before the shell's hot key sees it,
// although registering succeeds.
bool system_takes(const KeyCombo& combo) {
  NSDictionary* domain =
      [NSUserDefaults.standardUserDefaults persistentDomainForName:@"com.apple.symbolichotkeys"];
  id all = domain[@"AppleSymbolicHotKeys"];
  id entry = [all isKindOfClass:[NSDictionary class]] ? all[@"27"] : nil;
  if (![entry isKindOfClass:[NSDictionary class]]) {
    return combo.key_code == 50 && combo.modifiers == kCarbonCommand;  // never changed: on, Command-`
  }
  if (![entry[@"enabled"] boolValue]) return false;
  id value = entry[@"value"];
  NSArray* parameters = [value isKindOfClass:[NSDictionary class]] ? value[@"parameters"] : nil;
  if (![parameters isKindOfClass:[NSArray class]] || parameters.count < 3) return false;
  const unsigned long flags = [parameters[2] unsignedLongValue];
  uint32_t modifiers = 0;
  if (flags & (1ul << 17)) modifiers |= kCarbonShift;
  if (flags & (1ul << 18)) modifiers |= kCarbonControl;
  if (flags & (1ul << 19)) modifiers |= kCarbonOption;
  if (flags & (1ul << 20)) modifiers |= kCarbonCommand;
  return [parameters[1] unsignedIntValue] == combo.key_code && modifiers == combo.modifiers;
}

std::string describe(OSStatus status) {
  if (status == eventHotKeyExistsErr) return "another application holds it";
  if (status == eventHotKeyInvalidErr) return "the system does not accept it";
  return "error " + std::to_string(status);
}

}  // namespace

GlobalHotkeys::~GlobalHotkeys() {
  for (auto& [name, entry] : entries_) UnregisterEventHotKey(static_cast<EventHotKeyRef>(entry.ref));
  if (handler_ref_) RemoveEventHandler(static_cast<EventHandlerRef>(handler_ref_));
}

Status GlobalHotkeys::install_handler() {
  if (handler_ref_) return {};
  const EventTypeSpec kinds[] = {{kEventClassKeyboard, kEventHotKeyPressed},
                                 {kEventClassKeyboard, kEventHotKeyReleased}};
  EventHandlerRef ref = nullptr;
  const OSStatus status = InstallEventHandler(GetApplicationEventTarget(),
                                              NewEventHandlerUPP(on_hotkey_event), 2, kinds, this, &ref);
  if (status != noErr) return fail("the hot-key handler could not be installed (" + describe(status) + ")");
  handler_ref_ = ref;
  return {};
}

Status GlobalHotkeys::add(const KeyCombo& asked, std::function<void(ShortcutState)> handler) {
  // The key at the asked place on the keyboard attached now (ISO boards report two keys differently).
  KeyCombo combo = asked;
  combo.key_code = keyboard_key_code(asked.key_code, KBGetLayoutType(LMGetKbdType()) == kKeyboardISO);
  if (entries_.contains(combo.canonical))
    return fail("shortcut " + combo.canonical + " is registered already");
  if (auto installed = install_handler(); !installed) return installed;
  Entry entry;
  entry.id = next_id_++;
  entry.handler = std::move(handler);
  EventHotKeyRef ref = nullptr;
  const OSStatus status =
      RegisterEventHotKey(combo.key_code, combo.modifiers, EventHotKeyID{kSignature, entry.id},
                          GetApplicationEventTarget(), 0, &ref);
  if (status != noErr || !ref) {
    return fail("the system refused the shortcut " + combo.canonical + " (" + describe(status) + ")");
  }
  entry.ref = ref;
  entries_[combo.canonical] = std::move(entry);
  // Registering succeeds all the same; say where the keys go instead, once per registration.
  if (system_takes(combo)) {
    diagnose(
        "shortcut " + combo.canonical + " is also the system's \"Move focus to next window\" shortcut, " +
        "which takes it first: switch that off in System Settings, Keyboard, Keyboard Shortcuts, or choose " +
        "another hide shortcut");
  }
  return {};
}

Status GlobalHotkeys::remove(const KeyCombo& combo) {
  const auto it = entries_.find(combo.canonical);
  if (it == entries_.end()) return fail("shortcut " + combo.canonical + " is not registered");
  const OSStatus status = UnregisterEventHotKey(static_cast<EventHotKeyRef>(it->second.ref));
  entries_.erase(it);
  if (status != noErr)
    return fail("the system did not release " + combo.canonical + " (" + describe(status) + ")");
  return {};
}

void GlobalHotkeys::on_event(uint32_t id, bool pressed) {
  for (auto& [name, entry] : entries_) {
    if (entry.id != id) continue;
    // Carbon reports one press per press (no key repeat) and a release per release; each goes to the
    // handler as it comes, so a lost release cannot swallow the presses after it.
    // A copy: the handler may replace the shortcut and with it this entry.
    const auto handler = entry.handler;
    if (handler) handler(pressed ? ShortcutState::Pressed : ShortcutState::Released);
    return;
  }
}

// --- the seam's shortcut operations ---------------------------------------------------------------------

Result<std::string> MacHost::parse_shortcut(const std::string& accelerator) {
  const auto combo = parse_key_combo(accelerator);
  if (!combo) return fail(combo.error());
  return combo->canonical;
}

Status MacHost::register_shortcut(const std::string& shortcut, std::function<void(ShortcutState)> handler) {
  const auto combo = parse_key_combo(shortcut);
  if (!combo) return fail(combo.error());
  if (!impl_->hotkeys) impl_->hotkeys = std::make_unique<GlobalHotkeys>();
  return impl_->hotkeys->add(*combo, std::move(handler));
}

Status MacHost::unregister_shortcut(const std::string& shortcut) {
  const auto combo = parse_key_combo(shortcut);
  if (!combo) return fail(combo.error());
  if (!impl_->hotkeys) return fail("shortcut " + combo->canonical + " is not registered");
  return impl_->hotkeys->remove(*combo);
}

}  // namespace wispkins::macos
