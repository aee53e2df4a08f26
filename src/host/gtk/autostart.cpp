#include "host/gtk/autostart.h"

#include <glib.h>

#include <fstream>
#include <system_error>

namespace wispkins::gtk {

std::filesystem::path autostart_entry(const std::filesystem::path& config_dir, std::string_view app_id) {
  return config_dir / "autostart" / (std::string(app_id) + ".desktop");
}

Result<bool> autostart_enabled(const std::filesystem::path& entry) {
  std::error_code ec;
  if (!std::filesystem::exists(entry, ec)) {
    if (ec) return fail("cannot read " + entry.string() + ": " + ec.message());
    return false;
  }
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  bool on = false;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    // Desktops switch an entry off in place rather than deleting it; either way it does not start.
    const auto flag = [&](const char* key, bool absent) {
      GError* missing = nullptr;
      const gboolean value = g_key_file_get_boolean(file, "Desktop Entry", key, &missing);
      if (missing) {
        g_error_free(missing);
        return absent;
      }
      return value != FALSE;
    };
    on = !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
  } else {
    on = false;  // an entry no session manager can read starts nothing
    g_clear_error(&error);
  }
  g_key_file_free(file);
  return on;
}

std::string quote_exec_argument(const std::string& path) {
  // Double quotes, with the characters the Exec rules reserve escaped by a backslash; a percent sign is
  // doubled, since the line is read for field codes first.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

namespace {

// A desktop entry's string value: backslashes and control characters escaped.
std::string escape_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Status set_autostart(const std::filesystem::path& entry, bool on, const std::filesystem::path& executable) {
  std::error_code ec;
  if (!on) {
    std::filesystem::remove(entry, ec);
    if (ec) return fail("cannot remove " + entry.string() + ": " + ec.message());
    return {};
  }
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) return fail("cannot create " + entry.parent_path().string() + ": " + ec.message());
  const std::string exec = escape_value(quote_exec_argument(executable.string()));
  const std::filesystem::path temp = entry.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // TryExec: once the shell is removed, the leftover entry starts nothing.
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wispkins\n"
           "Comment=Start Wispkins with your session\n"
        << "Exec=" << exec << "\n"
        << "TryExec=" << escape_value(executable.string()) << "\n"
        << "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return fail("cannot write " + temp.string());
    }
  }
  std::filesystem::rename(temp, entry, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail("cannot write " + entry.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace wispkins::gtk
