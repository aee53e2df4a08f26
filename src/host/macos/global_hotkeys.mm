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

Status GlobalHotkeys::add(const KeyCombo& combo, std::function<void(ShortcutState)> handler) {
  if (entries_.contains(combo.canonical))
    return fail("shortcut " + combo.canonical + " is registered already");
  if (auto installed = install_handler(); !installed) return installed;
  Entry entry;
  entry.id = next_id_++;
  entry.handler = std::move(handler);
  EventHotKeyRef ref = nullptr;
  // Registration can succeed and the keys still never arrive: Command-` is also the system's "move focus to
  // next window" shortcut, and where that is on, the system takes the keystroke first. Nothing here can
  // tell; a page that sees no "toggle-peek" can pick another accelerator.
  const OSStatus status =
      RegisterEventHotKey(combo.key_code, combo.modifiers, EventHotKeyID{kSignature, entry.id},
                          GetApplicationEventTarget(), 0, &ref);
  if (status != noErr || !ref) {
    return fail("the system refused the shortcut " + combo.canonical + " (" + describe(status) + ")");
  }
  entry.ref = ref;
  entries_[combo.canonical] = std::move(entry);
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
    if (pressed == entry.pressed) return;  // a repeated press, or a release without a press
    entry.pressed = pressed;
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
