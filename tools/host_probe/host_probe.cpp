// Manual probe of the GTK host with a tiny stand-in for the shell: one stage window per display showing
// the built-in page (or PROBE_URL), files for wfcontent from PROBE_CONTENT_DIR, a few probe commands,
// "cursor" events every 30 ms when PROBE_CURSOR is set, and a tray with a quit item. Diagnostics go to
// standard error, one line each, prefixed "probe: ".
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/bridge/protocol.h"
#include "host/gtk/gtk_host.h"

using wispkins::json;

namespace {

// Set during static initialisation, before main starts, so the printed times include the creation
// of the host.
const auto kStart = std::chrono::steady_clock::now();

long elapsed_ms() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart)
          .count());
}

// The fallback applies only to an unset variable. One that is set but empty yields the empty
// string, which the callers below treat as a value of its own.
std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

wispkins::SchemeResponse serve(const std::string& path) {
  const std::string dir = env("PROBE_CONTENT_DIR");
  // Query and fragment are cut off and leading slashes removed before the name is joined to the
  // directory: "/a/page.html?x=1#top" becomes "a/page.html". Without ? or # the search gives npos
  // and substr keeps the whole text.
  std::string rel = path.substr(0, path.find_first_of("?#"));
  while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
  if (rel.empty()) rel = "index.html";
  std::ifstream in(dir + "/" + rel, std::ios::binary);
  // The directory is tested as well as the stream, because with no directory the name becomes
  // "/index.html", which might exist at the root of the file system. The error also carries the
  // CORS header, so a page on another origin can read the 404.
  if (dir.empty() || !in)
    return {404, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, "not found"};
  std::ostringstream body;
  body << in.rdbuf();
  const std::string type = rel.ends_with(".html") ? "text/html"
                           : rel.ends_with(".js") ? "text/javascript"
                                                  : "application/octet-stream";
  return {200, {{"Content-Type", type}, {"Access-Control-Allow-Origin", "*"}}, body.str()};
}

}  // namespace

int main(int argc, char** argv) {
  wispkins::gtk::GtkHost host(argc, argv, {"dev.wispkins.HostProbe", "Wispkins host probe", "0"});
  wispkins::HostCallbacks callbacks;
  callbacks.scheme = [](const std::string& url) {
    const auto authority = url.find("://");
    const auto path = authority == std::string::npos ? std::string::npos : url.find('/', authority + 3);
    return serve(path == std::string::npos ? "/" : url.substr(path));
  };
  callbacks.close_requested = [&](const std::string& label) {
    std::cerr << "probe: close requested " << label << "\n";
    host.request_exit(0);
  };
  // The shell's page scripts and wire format, with the probe's own few commands behind them.
  using CommandReply = std::function<void(wispkins::Result<json>)>;
  // Declared ahead of its body because the message callback below refers to it. It must be
  // assigned before host.run starts, as calling an empty std::function throws.
  std::function<void(const wispkins::CommandCall&, CommandReply)> command;
  const auto origins = wispkins::shell_origins(host.builtin_page_url("index.html"));
  callbacks.bridge.world = std::string(wispkins::kBridgeWorld);
  callbacks.bridge.handler = std::string(wispkins::kBridgeHandler);
  callbacks.bridge.origin_patterns = wispkins::origin_patterns(origins);
  callbacks.bridge.isolated_script = wispkins::isolated_world_script();
  callbacks.bridge.main_script = [](const std::string& label) { return wispkins::main_world_script(label); };
  callbacks.bridge.delivery_script = [](const std::vector<wispkins::PageEvent>& b, const std::string& label) {
    return wispkins::delivery_script(b, label);
  };
  // A page message is decoded into a call, handed to command, and its result encoded and sent back
  // through reply. Text that does not decode is answered with the error and never reaches command.
  callbacks.bridge.message = [&](const wispkins::PageMessage& message,
                                 std::function<void(std::string)> reply) {
    auto call = wispkins::decode_message(message.window_label, message.text);
    if (!call) return reply(wispkins::encode_reply(std::unexpected(call.error())));
    // The command's reply may be copied and called later from another thread. Sharing the page's
    // reply lets all those copies lead to the same function.
    auto shared = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    command(call->call, [shared](wispkins::Result<json> r) { (*shared)(wispkins::encode_reply(r)); });
  };
  command = [&](const wispkins::CommandCall& call, CommandReply reply) {
    std::cerr << "probe: +" << elapsed_ms() << "ms command " << call.window_label << " " << call.name << " "
              << call.args_json << "\n";
    // With exceptions turned off, malformed text gives a discarded value in place of a throw.
    const json args = json::parse(call.args_json, nullptr, false);
    if (call.name == "echo") return reply(args);
    if (call.name == "fail") return reply(std::unexpected(std::string("it failed: ") + call.args_json));
    if (call.name == "later") {
      // Answers from a worker after emitting a few events, like a download does.
      host.run_async([&host, reply] {
        // The three events go out before the answer. The task holds its own copy of reply, since
        // the parameter is gone once this call returns.
        for (int i = 1; i <= 3; ++i) host.emit_all("progress", json{{"step", i}});
        reply(json{{"ok", true}});
      });
      return;
    }
    if (call.name == "ignore") {
      // A missing "on" counts as true. The page learns only that the call failed, not why.
      reply(host.set_ignore_cursor_events(call.window_label, args.value("on", true))
                ? wispkins::Result<json>(json(nullptr))
                : std::unexpected(std::string("failed")));
      return;
    }
    if (call.name == "navigate") {
      (void)host.navigate(call.window_label, args.value("url", ""));
      // The page gets null whether or not the navigation was accepted.
      return reply(json(nullptr));
    }
    reply(std::unexpected("Command " + call.name + " not found"));
  };
  callbacks.startup = [&]() -> wispkins::Status {
    // The temporary string behind c_str() lives until the end of this statement, and env has
    // copied it by then.
    const std::string url = env("PROBE_URL", host.builtin_page_url("index.html").c_str());
    auto displays = host.displays();
    if (!displays || displays->empty()) return std::unexpected(std::string("no displays"));
    for (size_t i = 0; i < displays->size(); ++i) {
      const auto& d = (*displays)[i];
      // The first display gets "main", the second "overlay-1", the third "overlay-2".
      const std::string label = i == 0 ? "main" : "overlay-" + std::to_string(i);
      wispkins::StageWindowSettings s;
      s.label = label;
      s.url = url;
      // A window that cannot be created ends startup with its error, while the results of placing
      // and sizing it are ignored. The cursor is ignored unless PROBE_RECEIVE holds some text.
      if (auto st = host.create_stage_window(s); !st) return st;
      (void)host.move_window(label, d.x, d.y);
      (void)host.resize_window(label, d.w, d.h);
      (void)host.set_ignore_cursor_events(label, env("PROBE_RECEIVE").empty());
      std::cerr << "probe: window " << label << " on " << d.x << "," << d.y << " " << d.w << "x" << d.h
                << " scale " << d.scale << "\n";
    }
    // 32 * 32 pixels of four bytes, all one opaque colour. The size must agree with the 32 given
    // in the tray settings below.
    std::vector<uint8_t> icon(32 * 32 * 4);
    for (size_t i = 0; i < icon.size(); i += 4) {
      icon[i] = 227, icon[i + 1] = 192, icon[i + 2] = 116, icon[i + 3] = 255;
    }
    wispkins::TraySettings tray{"main-tray",
                                "Wispkins",
                                icon,
                                32,
                                {{"hello", "Hello", false}, {"", "", true}, {"quit", "Quit", false}},
                                false};
    // These handlers run after startup has returned, so they may use host, which lives in main,
    // but none of the locals here.
    auto st = host.create_tray(
        tray,
        [&](const wispkins::TrayEvent&) {
          std::cerr << "probe: tray click\n";
          host.emit_all("tray", nullptr);
        },
        [&](const std::string& id) {
          std::cerr << "probe: menu " << id << "\n";
          if (id == "quit") host.request_exit(0);
        });
    if (!st) return st;
    const std::string accel = env("PROBE_SHORTCUT", "CommandOrControl+Backquote");
    // The shortcut is optional: text that does not parse is passed over, and a refusal is printed,
    // but neither stops startup.
    auto parsed = host.parse_shortcut(accel);
    if (parsed) {
      auto reg = host.register_shortcut(*parsed, [&](wispkins::ShortcutState s) {
        std::cerr << "probe: shortcut " << (s == wispkins::ShortcutState::Pressed ? "pressed" : "released")
                  << "\n";
        if (s == wispkins::ShortcutState::Pressed) host.emit_all("toggle-peek", nullptr);
      });
      std::cerr << "probe: shortcut " << *parsed << (reg ? " registered" : " refused: " + reg.error())
                << "\n";
    }
    host.set_deep_link_handler([&](const std::string& urls) {
      std::cerr << "probe: deep link " << urls << "\n";
      // The handler receives the URLs as JSON text, which is parsed so that pages get a value and
      // not a string.
      host.emit_all("deep-link", json::parse(urls, nullptr, false));
    });
    if (!env("PROBE_CURSOR").empty()) {
      std::thread([&host] {
        for (;;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          // Both labels are tried whatever the number of displays, and the result is ignored, so a
          // missing overlay-1 does no harm. The label inside the event shows which window it was
          // meant for.
          for (const char* label : {"main", "overlay-1"}) {
            (void)host.emit_to(label, "cursor", json::array({100.5, 200.25, label}));
          }
        }
      }).detach();
    }
    std::cerr << "probe: +" << elapsed_ms() << "ms started\n";
    return {};
  };
  // The callbacks move into the host but still refer to host and command, so both must stay in
  // scope until run returns.
  const int status = host.run(std::move(callbacks));
  std::cerr << "probe: exit " << status << "\n";
  return status;
}
