// The hide shortcut in a Wayland session: the GTK host's portal client against a stand-in portal on a private
// session bus (a dbus-daemon of its own per test), with the shell's own registration on top.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/hide_shortcut.h"
#include "host/gtk/accelerator.h"
#include "host/gtk/gtk_host.h"
#include "host/gtk/portal_shortcuts.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;

constexpr const char* kAppId = "org.wispkins.PortalTest";

// Runs the main loop until `done` holds or `limit` passes (a test that fails, not one that is slow).
template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = 10s) {
  const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(limit).count();
  // Wakes the loop now and then, for conditions that no event of this process changes.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

std::string read_line(GSubprocess* process) {
  GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  char* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
  std::string text = line ? line : "";
  g_free(line);
  g_object_unref(in);
  return text;
}

void stop(GSubprocess*& process) {
  if (!process) return;
  g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
  g_clear_object(&process);
}

struct Bind {
  std::string session, id, trigger, description;
};

// A private session bus, with a stand-in portal on it unless told otherwise. The process's session bus
// address points at it while it lives.
class Desktop {
 public:
  explicit Desktop(std::vector<std::string> portal_args, bool with_portal = true) {
    dir_ = std::filesystem::path(g_get_tmp_dir()) / ("wispkins-portal-" + std::to_string(g_random_int()));
    std::filesystem::create_directories(dir_);
    // No service directories: nothing on this bus is started on demand, a real portal included.
    std::ofstream(dir_ / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                                     << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
    GError* error = nullptr;
    // Its only complaint here is that root may not raise its file limit.
    daemon_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        &error, "dbus-daemon", config.c_str(), "--print-address=1", "--nofork", nullptr);
    if (!daemon_) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    address = read_line(daemon_);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    control_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!control_) {
      ADD_FAILURE() << "bus " << address << ": " << error->message;
      g_error_free(error);
      return;
    }
    if (!with_portal) return;
    std::vector<const char*> argv{WISPKINS_STAND_IN_PORTAL};
    for (const auto& a : portal_args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    portal_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!portal_) {
      ADD_FAILURE() << "stand-in portal: " << error->message;
      g_error_free(error);
      return;
    }
    EXPECT_EQ(read_line(portal_), "ready");
  }
  ~Desktop() {
    g_clear_object(&control_);
    stop(portal_);
    stop(daemon_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // A fresh connection to this bus, as the host would have one.
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  GVariant* ask(const char* method, GVariant* args = nullptr) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        control_, "org.freedesktop.portal.Desktop", "/org/wispkins/test", "org.wispkins.test.StandInPortal",
        method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }
  std::vector<Bind> binds() const {
    std::vector<Bind> out;
    if (GVariant* reply = ask("Binds")) {
      GVariantIter* iter = nullptr;
      g_variant_get(reply, "(a(ssss))", &iter);
      const char *session, *id, *trigger, *description;
      while (g_variant_iter_next(iter, "(&s&s&s&s)", &session, &id, &trigger, &description)) {
        out.push_back(Bind{session, id, trigger, description});
      }
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    }
    return out;
  }
  std::vector<std::string> sessions() const {
    std::vector<std::string> out;
    if (GVariant* reply = ask("Sessions")) {
      GVariantIter* iter = nullptr;
      g_variant_get(reply, "(as)", &iter);
      const char* session = nullptr;
      while (g_variant_iter_next(iter, "&s", &session)) out.emplace_back(session);
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    }
    return out;
  }
  std::string app_id() const {
    std::string out;
    if (GVariant* reply = ask("AppId")) {
      const char* id = nullptr;
      g_variant_get(reply, "(&s)", &id);
      out = id;
      g_variant_unref(reply);
    }
    return out;
  }
  guint32 closed_requests() const {
    guint32 count = 0;
    if (GVariant* reply = ask("ClosedRequests")) {
      g_variant_get(reply, "(u)", &count);
      g_variant_unref(reply);
    }
    return count;
  }
  void key(const char* method, const Bind& bind) const {
    if (GVariant* reply = ask(method, g_variant_new("(ss)", bind.session.c_str(), bind.id.c_str()))) {
      g_variant_unref(reply);
    }
  }

  std::string address;

 private:
  std::filesystem::path dir_;
  GSubprocess* daemon_ = nullptr;
  GSubprocess* portal_ = nullptr;
  GDBusConnection* control_ = nullptr;
};

// The shell's core on the GTK host's shortcuts; everything else of the host is the in-memory one, whose
// records show what pages were sent.
class PortalHost : public FakeHost {
 public:
  gtk::GtkHost gtk{0, nullptr, HostIdentity{kAppId, "Wispkins", "0.0.0"}};

  Result<std::string> parse_shortcut(const std::string& accelerator) override {
    return gtk.parse_shortcut(accelerator);
  }
  Status register_shortcut(const std::string& shortcut, std::function<void(ShortcutState)> handler) override {
    return gtk.register_shortcut(shortcut, std::move(handler));
  }
  Status unregister_shortcut(const std::string& shortcut) override {
    return gtk.unregister_shortcut(shortcut);
  }
};

class PortalShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    // A Wayland session, whatever backend GDK is given; no display is opened here.
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("DISPLAY", ":99", 1);
  }

  static size_t peeks(const FakeHost& host) { return host.sent_named("toggle-peek").size(); }
};

TEST_F(PortalShortcut, TheDefaultShortcutIsBoundAndEachPressTogglesOnce) {
  Desktop desktop({});
  auto host = std::make_unique<PortalHost>();
  AppState state;
  ASSERT_TRUE(register_hide_shortcut(*host, state, kDefaultHideShortcut));
  EXPECT_EQ(state.hide_shortcut.copy(), kDefaultHideShortcut);

  const auto binds = desktop.binds();
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].trigger, "CTRL+grave");
  EXPECT_EQ(binds[0].id, "Control+Backquote");
  EXPECT_NE(binds[0].description.find("Wispkins"), std::string::npos) << binds[0].description;
  EXPECT_EQ(desktop.sessions(), std::vector<std::string>{binds[0].session});
  EXPECT_EQ(desktop.app_id(), kAppId);

  desktop.key("Press", binds[0]);
  ASSERT_TRUE(spin_until([&] { return peeks(*host) == 1; }));
  // A release is no toggle: after it, the next press is the second toggle, not the third.
  desktop.key("Release", binds[0]);
  desktop.key("Press", binds[0]);
  ASSERT_TRUE(spin_until([&] { return peeks(*host) >= 2; }));
  EXPECT_EQ(peeks(*host), 2u);
  for (const auto& event : host->sent_named("toggle-peek")) EXPECT_TRUE(event.payload.is_null());

  // Leaving closes the session.
  host.reset();
  EXPECT_TRUE(spin_until([&] { return desktop.sessions().empty(); }));
}

TEST_F(PortalShortcut, ANewShortcutIsANewSessionAndTheOldKeyGoesQuiet) {
  Desktop desktop({});
  PortalHost host;
  AppState state;
  ASSERT_TRUE(register_hide_shortcut(host, state, kDefaultHideShortcut));
  // The same accelerator again: removed and bound anew in a session of its own, still working.
  ASSERT_TRUE(register_hide_shortcut(host, state, kDefaultHideShortcut));
  auto binds = desktop.binds();
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[1].trigger, "CTRL+grave");
  EXPECT_NE(binds[1].session, binds[0].session);
  ASSERT_TRUE(spin_until([&] { return desktop.sessions() == std::vector<std::string>{binds[1].session}; }));
  // The portal still reporting the closed session changes nothing; the live one toggles. Signals keep their
  // order, so once the live session's toggle is seen, the closed one's report has been handled.
  desktop.key("Press", binds[0]);
  desktop.key("Press", binds[1]);
  ASSERT_TRUE(spin_until([&] { return peeks(host) >= 1; }));
  EXPECT_EQ(peeks(host), 1u);

  ASSERT_TRUE(register_hide_shortcut(host, state, "Alt+Shift+KeyH"));
  EXPECT_EQ(state.hide_shortcut.copy(), "Alt+Shift+KeyH");
  binds = desktop.binds();
  ASSERT_EQ(binds.size(), 3u);
  EXPECT_EQ(binds[2].trigger, "ALT+SHIFT+h");
  EXPECT_EQ(binds[2].id, "Alt+Shift+H");
  ASSERT_TRUE(spin_until([&] { return desktop.sessions() == std::vector<std::string>{binds[2].session}; }));
  desktop.key("Press", binds[1]);
  desktop.key("Press", binds[2]);
  ASSERT_TRUE(spin_until([&] { return peeks(host) >= 2; }));
  EXPECT_EQ(peeks(host), 2u);
}

TEST_F(PortalShortcut, WithoutAWorkingPortalTheReasonIsPrintedAndNoShortcutIsLeft) {
  struct Case {
    std::vector<std::string> portal_args;
    bool with_portal;
    std::string reason;
  };
  const Case cases[] = {
      {{}, false, "no desktop portal on the session bus"},
      {{"--no-global-shortcuts"}, true, "the desktop portal offers no global shortcuts"},
      {{"--version=0"}, true, "the desktop portal's global shortcuts are version 0, 1 is needed"},
      {{"--answer=decline"}, true, "the user declined it"},
      {{"--answer=none"}, true, "the desktop bound no shortcut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Desktop desktop(c.portal_args, c.with_portal);
    PortalHost host;
    AppState state;
    testing::internal::CaptureStderr();
    const bool registered = register_hide_shortcut(host, state, kDefaultHideShortcut);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(registered);
    EXPECT_EQ(err, "failed to register global shortcut Control+Backquote through the desktop portal: " +
                       c.reason + "\nfailed to register global hide hotkey: CommandOrControl+Backquote\n");
    EXPECT_EQ(state.hide_shortcut.copy(), std::nullopt);
    // A declined bind leaves no session behind.
    if (c.with_portal) {
      EXPECT_TRUE(spin_until([&] { return desktop.sessions().empty(); }));
    }
  }
}

TEST_F(PortalShortcut, AFailedChangeLeavesNoShortcutEvenAfterAWorkingOne) {
  Desktop desktop({});
  PortalHost host;
  AppState state;
  ASSERT_TRUE(register_hide_shortcut(host, state, "Alt+KeyA"));
  const auto binds = desktop.binds();
  ASSERT_EQ(binds.size(), 1u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(register_hide_shortcut(host, state, "Control+NoSuchKey"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to register global hide hotkey: Control+NoSuchKey\n");
  EXPECT_EQ(state.hide_shortcut.copy(), std::nullopt);
  EXPECT_TRUE(spin_until([&] { return desktop.sessions().empty(); }));
  desktop.key("Press", binds[0]);
  // Nothing can show that a press was ignored except time: a later working shortcut's press comes after it.
  ASSERT_TRUE(register_hide_shortcut(host, state, "Alt+KeyB"));
  desktop.key("Press", binds[0]);
  desktop.key("Press", desktop.binds().back());
  ASSERT_TRUE(spin_until([&] { return peeks(host) >= 1; }));
  EXPECT_EQ(peeks(host), 1u);
}

TEST_F(PortalShortcut, APortalThatNeverAnswersIsGivenUpAndItsQuestionTakenBack) {
  Desktop desktop({"--answer=silent"});
  GDBusConnection* bus = desktop.connect();
  ASSERT_NE(bus, nullptr);
  auto shortcuts = gtk::PortalShortcuts::connect(bus, "", "Wispkins", 1s);
  g_object_unref(bus);
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  const auto accelerator = gtk::parse_x_accelerator("Super+F5");
  ASSERT_TRUE(accelerator);
  const Status added = (*shortcuts)->add(*accelerator, [](ShortcutState) {});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "the desktop portal did not answer within 1 s");
  EXPECT_TRUE(spin_until([&] { return desktop.closed_requests() == 1; }));
  EXPECT_TRUE(spin_until([&] { return desktop.sessions().empty(); }));
  EXPECT_EQ(desktop.binds().at(0).trigger, "LOGO+F5");
}

TEST_F(PortalShortcut, AnX11SessionKeepsTheKeyGrab) {
  Desktop desktop({});
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_SESSION_TYPE", "x11", 1);
  gtk::GtkHost host(0, nullptr, HostIdentity{kAppId, "Wispkins", "0.0.0"});
  const auto shortcut = host.parse_shortcut(kDefaultHideShortcut);
  ASSERT_TRUE(shortcut);
  // No X display was opened here, so the grab cannot be made; the portal is never asked.
  const Status status = host.register_shortcut(*shortcut, [](ShortcutState) {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "global shortcuts need an X11 display");
  EXPECT_TRUE(desktop.binds().empty());
}

}  // namespace
}  // namespace wispkins
