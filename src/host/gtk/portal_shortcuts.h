#pragma once
// Global shortcuts through the desktop portal, for Wayland sessions: there an X key grab only fires while an
// X window has the keyboard focus, and only the compositor sees every key. Each shortcut gets a portal
// session of its own, because a session binds its shortcuts once; replacing a shortcut closes its session
// and opens another. Main thread only.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/gtk/accelerator.h"
#include "host/host.h"

namespace wispkins::gtk {

// Whether the desktop session is Wayland, from its variables (null when unset). GDK's backend does not
// matter: under XWayland too, only the compositor can deliver a key pressed over a native window.
bool wayland_session(const char* wayland_display, const char* session_type);

// The portal's trigger text of an accelerator parsed for X11: modifiers CTRL, ALT, SHIFT, LOGO, then the
// key symbol's name, joined by "+" ("CTRL+grave").
Result<std::string> portal_trigger(const Accelerator& shortcut);

class PortalShortcuts {
 public:
  // How long a registration waits for the desktop's answer, which may wait for the user in a dialog.
  static constexpr std::chrono::milliseconds kAnswerWait{60'000};

  // Checks that the bus has a portal that offers global shortcuts in a version this client speaks; the
  // error says what is missing. `app_id` is registered with the portal for a program that is not sandboxed
  // (portals that have no registry find it themselves); `product_name` goes into the shortcut's description.
  static Result<std::unique_ptr<PortalShortcuts>> connect(
      GDBusConnection* bus, const std::string& app_id, const std::string& product_name,
      std::chrono::milliseconds answer_wait = kAnswerWait);
  ~PortalShortcuts();  // closes every session
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // Succeeds once the portal has bound the shortcut: it waits for the answer without running the main loop,
  // so nothing of the shell runs in between. The handler runs on the main thread.
  Status add(const Accelerator& shortcut, std::function<void(ShortcutState)> handler);
  Status remove(const Accelerator& shortcut);

  // Called with the portal's signals.
  void on_signal(std::string_view member, GVariant* parameters);

 private:
  PortalShortcuts(GDBusConnection* bus, std::string product_name, std::chrono::milliseconds answer_wait);

  struct Entry {
    std::string session;  // the portal session's object path
    std::function<void(ShortcutState)> handler;
  };
  struct Answer;
  // Calls a portal method that answers through a request object and waits for that answer.
  Result<GVariant*> request(const char* method, GVariant* parameters, const std::string& token);
  void close_session(const std::string& session);

  GDBusConnection* bus_ = nullptr;
  std::string product_name_;
  std::chrono::milliseconds answer_wait_;
  std::string sender_;  // the connection's unique name as the portal writes it in object paths
  guint subscriptions_[2] = {0, 0};
  std::map<std::string, Entry> entries_;  // by canonical text
};

}  // namespace wispkins::gtk
