// Host facilities: what the page-side interface offers beyond the shell's commands. Each acts on the calling
// window only and is open to the windows the capability names (checked by the table before the body runs).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/bridge/paths.h"
#include "core/bridge/table.h"
#include "core/links/links.h"
#include "core/stage/stage.h"
#include "core/stage/step_aside.h"

namespace wispkins {
namespace {

json point_json(int64_t x, int64_t y) {
  return json{{"x", x}, {"y", y}};
}
json size_json(uint64_t w, uint64_t h) {
  return json{{"width", w}, {"height", h}};
}

json monitor_json(const Display& d, const std::string& name) {
  return json{{"name", name},
              {"position", point_json(d.x, d.y)},
              {"size", size_json(d.w, d.h)},
              {"scaleFactor", d.scale}};
}

// The name of a display is the one at its place in the enumeration.
json monitor_or_null(Host& host, const Result<std::optional<Display>>& display) {
  if (!display || !*display) return json(nullptr);
  const auto all = host.displays();
  const auto names = host.display_names();
  std::string name;
  for (std::size_t i = 0; all && i < all->size() && i < names.size(); ++i) {
    if ((*all)[i] == **display) name = names[i];
  }
  return monitor_json(**display, name);
}

// --- application -----------------------------------------------------------------------------------------

Result<json> app_name(BridgeCall&) {
  return json(std::string(config::kProductName));
}
Result<json> app_version(BridgeCall&) {
  return json(std::string(config::kVersion));
}
Result<json> app_identifier(BridgeCall&) {
  return json(std::string(config::kAppId));
}
Result<json> host_version(BridgeCall& c) {
  return json(c.host.host_version());
}
Result<json> bundle_type(BridgeCall& c) {
  const auto type = c.host.bundle_type();
  return type ? json(*type) : json(nullptr);
}
Result<json> supports_multiple_windows(BridgeCall& c) {
  return json(c.host.supports_multiple_windows());
}

// --- events ----------------------------------------------------------------------------------------------

Result<json> emit(BridgeCall& c) {
  TRY_ASSIGN(auto event, c.args.get("event", read_string));
  TRY_ASSIGN(auto payload, c.args.optional("payload", read_any));
  return null_or_error(c.host.emit_all(event, payload.value_or(json(nullptr))));
}

Result<json> emit_to(BridgeCall& c) {
  TRY_ASSIGN(auto target, c.args.get("label", read_string));
  TRY_ASSIGN(auto event, c.args.get("event", read_string));
  TRY_ASSIGN(auto payload, c.args.optional("payload", read_any));
  if (target.empty()) return fail("an event target needs a label");
  return null_or_error(c.host.emit_to(target, event, payload.value_or(json(nullptr))));
}

// --- paths -----------------------------------------------------------------------------------------------

constexpr std::pair<std::string_view, UserDirectory> kDirectories[] = {
    {"home", UserDirectory::Home},           {"desktop", UserDirectory::Desktop},
    {"documents", UserDirectory::Documents}, {"downloads", UserDirectory::Downloads},
    {"pictures", UserDirectory::Pictures},   {"music", UserDirectory::Music},
    {"videos", UserDirectory::Videos},       {"temp", UserDirectory::Temp},
    {"appData", UserDirectory::AppData},     {"appCache", UserDirectory::AppCache},
    {"appConfig", UserDirectory::AppConfig}, {"appLog", UserDirectory::AppLog},
};

Result<json> resolve_directory(BridgeCall& c) {
  TRY_ASSIGN(auto name, c.args.get("directory", read_string));
  for (const auto& [known, directory] : kDirectories) {
    if (known != name) continue;
    TRY_ASSIGN(auto path, c.host.user_directory(directory));
    return json(path.string());
  }
  std::string names;
  for (const auto& entry : kDirectories) names += (names.empty() ? "" : ", ") + std::string(entry.first);
  return fail("unknown directory \"" + name + "\" (known: " + names + ")");
}

Result<json> path_join(BridgeCall& c) {
  TRY_ASSIGN(auto parts, c.args.get("parts", read_strings));
  return json(paths::join(parts));
}

// The facilities that take one path text and give one answer.
template <auto Operation>
Result<json> one_path(BridgeCall& c) {
  TRY_ASSIGN(auto path, c.args.get("path", read_string));
  return json(Operation(path));
}

Result<json> path_basename(BridgeCall& c) {
  TRY_ASSIGN(auto path, c.args.get("path", read_string));
  TRY_ASSIGN(auto ext, c.args.optional("ext", read_string));
  return json(paths::basename(path, ext.value_or("")));
}

// --- web views -------------------------------------------------------------------------------------------

Result<json> webviews(BridgeCall& c) {
  return json(c.host.window_labels());
}  // one web view per window

Result<json> webview_position(BridgeCall& c) {
  TRY_ASSIGN(auto bounds, c.host.webview_bounds(c.label));
  return point_json(bounds.x, bounds.y);
}

Result<json> webview_size(BridgeCall& c) {
  TRY_ASSIGN(auto bounds, c.host.webview_bounds(c.label));
  return size_json(bounds.w, bounds.h);
}

Result<json> toggle_devtools(BridgeCall& c) {
  // In development the inspector gets a window of its own: inside a display-sized stage window it would
  // cover the display and take no clicks outside the page's hit regions.
  return null_or_error(c.host.toggle_devtools(c.label, c.settings.development));
}

// --- windows ---------------------------------------------------------------------------------------------

Result<json> title(BridgeCall& c) {
  TRY_ASSIGN(auto text, c.host.window_title(c.label));
  return json(text);
}

Result<json> theme(BridgeCall& c) {
  TRY_ASSIGN(auto theme, c.host.window_theme(c.label));
  return theme ? json(*theme) : json(nullptr);
}

Result<json> window_state(BridgeCall& c) {
  TRY_ASSIGN(auto s, c.host.window_state(c.label));
  return json{{"maximized", s.maximized}, {"minimized", s.minimized},      {"fullscreen", s.fullscreen},
              {"focused", s.focused},     {"visible", s.visible},          {"decorated", s.decorated},
              {"resizable", s.resizable}, {"alwaysOnTop", s.always_on_top}};
}

Result<json> outer_position(BridgeCall& c) {
  TRY_ASSIGN(auto p, c.host.outer_position(c.label));
  return point_json(p.x, p.y);
}

// The web view fills the client area, so the client area starts where the web view does.
Result<json> inner_position(BridgeCall& c) {
  TRY_ASSIGN(auto p, c.host.outer_position(c.label));
  TRY_ASSIGN(auto bounds, c.host.webview_bounds(c.label));
  return point_json(int64_t{p.x} + bounds.x, int64_t{p.y} + bounds.y);
}

Result<json> outer_size(BridgeCall& c) {
  TRY_ASSIGN(auto size, c.host.window_size(c.label));
  return size_json(size.w, size.h);
}

Result<json> inner_size(BridgeCall& c) {
  return webview_size(c);
}

Result<json> scale_factor(BridgeCall& c) {
  TRY_ASSIGN(auto scale, c.host.scale_factor(c.label));
  return json(scale);
}

Result<json> monitors(BridgeCall& c) {
  TRY_ASSIGN(auto displays, c.host.displays());
  const auto names = c.host.display_names();
  json list = json::array();
  for (std::size_t i = 0; i < displays.size(); ++i) {
    list.push_back(monitor_json((displays)[i], i < names.size() ? names[i] : std::string()));
  }
  return list;
}

Result<json> current_monitor(BridgeCall& c) {
  return monitor_or_null(c.host, c.host.current_display(c.label));
}
Result<json> primary_monitor(BridgeCall& c) {
  return monitor_or_null(c.host, c.host.primary_display());
}

Result<json> cursor_position(BridgeCall& c) {
  TRY_ASSIGN(auto p, c.host.pointer_position());
  return point_json(p.x, p.y);
}

Result<json> windows(BridgeCall& c) {
  return json(c.host.window_labels());
}
Result<json> toggle_maximize(BridgeCall& c) {
  return null_or_error(c.host.toggle_maximize(c.label));
}

// A page closing its own window is a close request like the user's: the window goes and the run ends.
Result<json> close(BridgeCall& c) {
  TRY(c.host.close_window(c.label));
  c.host.request_exit(0);
  return json(nullptr);
}

template <Status (Host::*Setter)(const std::string&, bool)>
Result<json> window_flag(BridgeCall& c) {
  TRY_ASSIGN(auto on, c.args.get("on", read_bool));
  return null_or_error((c.host.*Setter)(c.label, on));
}

Result<json> start_dragging(BridgeCall& c) {
  return null_or_error(c.host.start_dragging(c.label));
}

// Sent by the page-side interface, not offered by it: the page's first "cursor" listener was added or its
// last one removed.
Result<json> listen_cursor(BridgeCall& c) {
  TRY_ASSIGN(auto on, c.args.get("on", read_bool));
  listen_for_cursor(c.state, c.label, on);
  return json(nullptr);
}

// Sent by the page-side interface once per top document, when the document's scripts have run: the events the
// host held for the window while it loaded go out now.
Result<json> page_ready(BridgeCall& c) {
  c.host.page_ready(c.label);
  return json(nullptr);
}

// Sent by the page-side interface, not offered by it: a console message, an uncaught error, an unhandled
// rejection or a rejected call of the page, for standard error. Bounded per window (PageLog).
Result<json> page_log(BridgeCall& c) {
  TRY_ASSIGN(auto level, c.args.get("level", read_string));
  TRY_ASSIGN(auto text, c.args.get("text", read_string));
  TRY_ASSIGN(auto source, c.args.get("source", read_string));
  const auto lines = c.state.page_log.with([&](PageLog& log) {
    return log.take(page_log_limits(c.settings.development), c.label, level, text, source,
                    PageLog::Clock::now());
  });
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  // One write, so that lines of other threads cannot split it.
  if (!out.empty()) {
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }
  return json(nullptr);
}

// --- start at login ------------------------------------------------------------------------------------

// Off until the user turns it on in the content's settings; the host keeps the switch where the system looks.
Result<json> start_at_login(BridgeCall& c) {
  TRY_ASSIGN(auto on, c.host.start_at_login());
  return json(on);
}

Result<json> set_start_at_login(BridgeCall& c) {
  TRY_ASSIGN(auto on, c.args.get("on", read_bool));
  return null_or_error(c.host.set_start_at_login(on));
}

// --- stepping aside for full-screen applications ---------------------------------------------------------

// The content keeps the user's choice in its own settings and sets it at every start; the shell holds only
// the run-time value, on until a page turns it off.
Result<json> step_aside(BridgeCall& c) {
  const StepAside s = c.state.step_aside.copy();
  const auto slots = c.state.stage_slots.copy();
  const char* signal = "none";
  switch (display_signal(slots, c.label, s.report)) {
    case DisplaySignal::Fullscreen:
      signal = "fullscreen";
      break;
    case DisplaySignal::Unknown:
      signal = "unknown";
      break;
    case DisplaySignal::Clear:
      break;
  }
  return json{{"enabled", s.enabled},
              {"display", signal},
              {"away", s.away.contains(c.label)},
              {"shownAnyway", s.shown_anyway.contains(c.label)}};
}

Result<json> set_step_aside(BridgeCall& c) {
  TRY_ASSIGN(auto on, c.args.get("on", read_bool));
  wispkins::set_step_aside(c.host, c.state, on);
  return json(nullptr);
}

Result<json> show_anyway(BridgeCall& c) {
  return json(wispkins::show_anyway(c.host, c.state, c.label));
}

// --- deep links and opener -------------------------------------------------------------------------------

Result<json> current_deep_link(BridgeCall& c) {
  auto urls = c.state.deep_link.copy();
  return urls ? json(*urls) : json(nullptr);
}

Result<json> open_url(BridgeCall& c) {
  TRY_ASSIGN(auto url, c.args.get("url", read_string));
  return null_or_error(open_external(c.host, url));
}

Result<json> reveal_path(BridgeCall& c) {
  TRY_ASSIGN(auto text, c.args.get("path", read_string));
  const std::filesystem::path path(text);
  if (!path.is_absolute()) return fail("cannot reveal \"" + text + "\": the path must be absolute");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return fail("cannot reveal \"" + text + "\": there is no such file");
  return null_or_error(c.host.reveal_path(path));
}

constexpr auto C = Access::Capability;
constexpr auto M = Runs::Main;

constexpr BridgeEntry kFacilities[] = {
    {"host:app_name", C, M, app_name},
    {"host:app_version", C, M, app_version},
    {"host:app_identifier", C, M, app_identifier},
    {"host:host_version", C, M, host_version},
    {"host:bundle_type", C, M, bundle_type},
    {"host:supports_multiple_windows", C, M, supports_multiple_windows},
    {"host:emit", C, M, emit},
    {"host:emit_to", C, M, emit_to},
    {"host:resolve_directory", C, M, resolve_directory},
    {"host:path_join", C, M, path_join},
    {"host:path_normalize", C, M, one_path<[](const std::string& p) { return paths::normalize(p); }>},
    {"host:path_basename", C, M, path_basename},
    {"host:path_dirname", C, M, one_path<[](const std::string& p) { return paths::dirname(p); }>},
    {"host:path_extname", C, M, one_path<[](const std::string& p) { return paths::extname(p); }>},
    {"host:path_is_absolute", C, M, one_path<[](const std::string& p) { return paths::is_absolute(p); }>},
    {"host:webviews", C, M, webviews},
    {"host:webview_position", C, M, webview_position},
    {"host:webview_size", C, M, webview_size},
    {"host:toggle_devtools", C, M, toggle_devtools},
    {"host:title", C, M, title},
    {"host:theme", C, M, theme},
    {"host:window_state", C, M, window_state},
    {"host:outer_position", C, M, outer_position},
    {"host:inner_position", C, M, inner_position},
    {"host:outer_size", C, M, outer_size},
    {"host:inner_size", C, M, inner_size},
    {"host:scale_factor", C, M, scale_factor},
    {"host:monitors", C, M, monitors},
    {"host:current_monitor", C, M, current_monitor},
    {"host:primary_monitor", C, M, primary_monitor},
    {"host:cursor_position", C, M, cursor_position},
    {"host:windows", C, M, windows},
    {"host:toggle_maximize", C, M, toggle_maximize},
    {"host:close", C, M, close},
    {"host:set_always_on_top", C, M, window_flag<&Host::set_always_on_top>},
    {"host:set_ignore_cursor_events", C, M, window_flag<&Host::set_ignore_cursor_events>},
    {"host:set_visible_on_all_workspaces", C, M, window_flag<&Host::set_visible_on_all_workspaces>},
    {"host:start_dragging", C, M, start_dragging},
    {"host:listen_cursor", C, M, listen_cursor},
    {kPageReadyCall, C, M, page_ready},
    {"host:page_log", C, M, page_log},
    {"host:start_at_login", C, M, start_at_login},
    {"host:set_start_at_login", C, M, set_start_at_login},
    {"host:step_aside", C, M, step_aside},
    {"host:set_step_aside", C, M, set_step_aside},
    {"host:show_anyway", C, M, show_anyway},
    {"host:current_deep_link", C, M, current_deep_link},
    {"host:open_url", C, M, open_url},
    {"host:reveal_path", C, M, reveal_path},
};

}  // namespace

std::span<const BridgeEntry> facility_entries() {
  return kFacilities;
}

}  // namespace wispkins
