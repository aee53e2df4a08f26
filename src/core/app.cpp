#include "core/app.h"

#include "core/posix.h"

#include <pthread.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/content/boot.h"
#include "core/content/download.h"
#include "core/content/scheme.h"
#include "core/json.h"
#include "core/links.h"
#include "core/shortcuts.h"
#include "core/signin.h"
#include "core/stage.h"
#include "core/tray.h"
#include "core/updater.h"

namespace wispkins {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// ---------------------------------------------------------------------------------------------------------
// Application context

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<uint64_t> read_version_number(std::string_view text, std::string_view part) {
  if (!all_digits(text)) return fail("invalid " + std::string(part) + " version number \"" + std::string(text) + "\"");
  if (text.size() > 1 && text.front() == '0') {
    return fail("leading zero in " + std::string(part) + " version number \"" + std::string(text) + "\"");
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return fail(std::string(part) + " version number out of range");
  }
  return value;
}

// Dot-separated identifiers; numeric ones in a pre-release may not have leading zeros.
Status check_identifiers(std::string_view text, bool numeric_leading_zero_forbidden, std::string_view what) {
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return fail("empty identifier in " + std::string(what));
    for (char c : id) {
      if (!is_identifier_char(c)) return fail("unexpected character in " + std::string(what));
    }
    if (numeric_leading_zero_forbidden && id.size() > 1 && id.front() == '0' && all_digits(id)) {
      return fail("leading zero in " + std::string(what) + " identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

struct ContextJob {
  Result<AppContext> context = fail("the context thread did not run");
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_context();
  } catch (const std::exception& ex) {
    job->context = fail(ex.what());
  } catch (...) {
    job->context = fail("unknown failure");
  }
  return nullptr;
}

// The context is built on its own thread with a large stack, so building it never depends on how much stack
// the platform gave the main thread.
AppContext build_context_on_large_stack() {
  pthread_attr_t attr;
  pthread_t thread;
  ContextJob job;
  bool created = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                 pthread_create(&thread, &attr, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "failed to create the generated context: %s\n", job.context.error().c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

// What run() keeps for the whole process. It is never destroyed: detached threads (sign-in server, workers)
// may still use the state while the process exits.
struct Application {
  AppContext context;
  AppState state;
};

// ---------------------------------------------------------------------------------------------------------
// Command arguments

// The arguments object of one call, decoded key by key with the bridge's rejection texts.
class Args {
 public:
  Args(const std::string& command, const std::string& text)
      : command_(command), parsed_(parse_lenient(text.empty() ? std::string_view("{}") : std::string_view(text))) {}

  template <class Reader>
  auto get(const std::string& key, Reader reader) const -> decltype(reader(std::declval<const json&>())) {
    if (!parsed_) return fail(invalid(key, parsed_.error()));
    if (!parsed_->is_object()) return fail(invalid(key, missing(key)));
    auto it = parsed_->find(key);
    if (it == parsed_->end()) return fail(invalid(key, missing(key)));
    auto value = reader(*it);
    if (!value) return fail(invalid(key, value.error()));
    return value;
  }

 private:
  std::string missing(const std::string& key) const { return "command " + command_ + " missing required key " + key; }
  std::string invalid(const std::string& key, const std::string& reason) const {
    return "invalid args `" + key + "` for command `" + command_ + "`: " + reason;
  }

  const std::string& command_;
  Result<json> parsed_;
};

Result<json> read_any(const json& value) { return without_duplicate_marks(value); }

Result<RectIn> read_rect(const json& value) {
  static constexpr const char* kNames[] = {"x", "y", "w", "h"};
  RectIn rect;
  double* fields[] = {&rect.x, &rect.y, &rect.w, &rect.h};
  if (value.is_object()) {
    std::string repeated = duplicate_member(value);
    for (const char* name : kNames) {
      if (repeated == name) return fail("duplicate field `" + repeated + "`");
    }
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = value.find(kNames[i]);
      if (it == value.end()) return fail(std::string("missing field `") + kNames[i] + "`");
      auto number = read_number(*it);
      if (!number) return fail(number.error());
      *fields[i] = *number;
    }
    return rect;
  }
  if (value.is_array()) {
    std::size_t size = value.size();
    for (std::size_t i = 0; i < size && i < 4; ++i) {
      auto number = read_number(value[i]);
      if (!number) return fail(number.error());
      *fields[i] = *number;
    }
    if (size < 4) return fail("invalid length " + std::to_string(size) + ", expected struct RectIn with 4 elements");
    if (size > 4) return fail("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    return rect;
  }
  return fail("invalid type: " + describe(value) + ", expected struct RectIn");
}

Result<std::vector<RectIn>> read_rects(const json& value) {
  if (!value.is_array()) return fail("invalid type: " + describe(value) + ", expected a sequence");
  std::vector<RectIn> rects;
  rects.reserve(value.size());
  for (const auto& element : value) {
    auto rect = read_rect(element);
    if (!rect) return fail(rect.error());
    rects.push_back(*rect);
  }
  return rects;
}

// ---------------------------------------------------------------------------------------------------------
// Command table

struct CommandContext {
  Host& host;
  AppState& state;
  const CommandCall& call;
  const Args& args;
};

using CommandBody = Result<json> (*)(CommandContext&);

Result<json> null_on_success(const Status& status) {
  if (!status) return fail(status.error());
  return json(nullptr);
}

// Each entry decodes its arguments in the order of the command's argument list before it has any effect.
const std::vector<std::pair<std::string_view, CommandBody>>& command_table() {
  static const std::vector<std::pair<std::string_view, CommandBody>> table = {
      {"recall",
       [](CommandContext& c) -> Result<json> {
         recall(c.host, c.state);
         return json(nullptr);
       }},
      {"send_home",
       [](CommandContext& c) -> Result<json> {
         auto payload = c.args.get("payload", read_any);
         if (!payload) return fail(payload.error());
         send_home(c.host, c.state, *payload);
         return json(nullptr);
       }},
      {"cross_drag",
       [](CommandContext& c) -> Result<json> {
         auto dir = c.args.get("dir", read_string);
         if (!dir) return fail(dir.error());
         auto payload = c.args.get("payload", read_any);
         if (!payload) return fail(payload.error());
         auto entry_frac_y = c.args.get("entryFracY", read_number);
         if (!entry_frac_y) return fail(entry_frac_y.error());
         return json(cross_drag(c.host, c.state, c.call.window_label, *dir, *payload, *entry_frac_y));
       }},
      {"content_ok", [](CommandContext& c) -> Result<json> { return null_on_success(content_ok(c.host)); }},
      {"get_versions", [](CommandContext& c) -> Result<json> { return get_versions(c.host); }},
      {"open_external",
       [](CommandContext& c) -> Result<json> {
         auto url = c.args.get("url", read_string);
         if (!url) return fail(url.error());
         return null_on_success(open_external(c.host, *url));
       }},
      {"apply_content",
       [](CommandContext& c) -> Result<json> {
         auto applied = apply_content(c.host);
         if (!applied) return fail(applied.error());
         return json(*applied);
       }},
      {"end_cross_drag",
       [](CommandContext& c) -> Result<json> {
         end_cross_drag(c.state);
         return json(nullptr);
       }},
      {"set_overlay_top",
       [](CommandContext& c) -> Result<json> {
         auto on = c.args.get("on", read_bool);
         if (!on) return fail(on.error());
         set_overlay_top(c.host, c.state, *on);
         return json(nullptr);
       }},
      {"update_hit_region",
       [](CommandContext& c) -> Result<json> {
         RectIn rect;
         for (auto [key, field] : {std::pair{"x", &rect.x}, {"y", &rect.y}, {"w", &rect.w}, {"h", &rect.h}}) {
           auto number = c.args.get(key, read_number);
           if (!number) return fail(number.error());
           *field = *number;
         }
         update_hit_region(c.state, c.call.window_label, rect);
         return json(nullptr);
       }},
      {"set_hide_shortcut",
       [](CommandContext& c) -> Result<json> {
         auto accelerator = c.args.get("accelerator", read_string);
         if (!accelerator) return fail(accelerator.error());
         return json(register_hide_shortcut(c.host, c.state, *accelerator));
       }},
      {"get_window_config",
       [](CommandContext& c) -> Result<json> { return get_window_config(c.state, c.call.window_label); }},
      {"start_auth_server",
       [](CommandContext& c) -> Result<json> {
         auto port = start_auth_server(c.host, c.state);
         if (!port) return fail(port.error());
         return json(*port);
       }},
      {"update_hit_regions",
       [](CommandContext& c) -> Result<json> {
         auto regions = c.args.get("regions", read_rects);
         if (!regions) return fail(regions.error());
         update_hit_regions(c.state, c.call.window_label, std::move(*regions));
         return json(nullptr);
       }},
  };
  return table;
}

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

// Guarantees one answer per call, whichever path (worker, failure to queue, exception) gets there first.
class OnceReply {
 public:
  explicit OnceReply(CommandReply reply) : reply_(std::move(reply)) {}
  void operator()(Result<json> answer) {
    if (answered_.exchange(true)) return;
    try {
      reply_(std::move(answer));
    } catch (...) {
      // The host failed to deliver; nothing else can be done for this call.
    }
  }

 private:
  CommandReply reply_;
  std::atomic<bool> answered_{false};
};

Result<json> run_download(Host& host, const std::string& publisher_key_hex, const CommandCall& call) {
  Args args(call.name, call.args_json);
  auto manifest = args.get("manifest", [](const json& value) { return read_manifest(value); });
  if (!manifest) return fail(manifest.error());
  return download_content(host, publisher_key_hex, *manifest);
}

void start_download(Host& host, const ShellSettings& settings, const CommandCall& call, CommandReply reply) {
  auto once = std::make_shared<OnceReply>(std::move(reply));
  try {
    // Decoding happens on the worker too, so the main thread does nothing but hand the call over.
    host.run_async([&host, key = settings.publisher_key_hex, call, once] {
      Result<json> answer = fail("download did not run");
      try {
        answer = run_download(host, key, call);
      } catch (...) {
        answer = fail(describe_exception(std::current_exception()));
      }
      (*once)(std::move(answer));
    });
  } catch (...) {
    (*once)(fail(describe_exception(std::current_exception())));
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto ok = check_identifiers(version.build, false, "build metadata"); !ok) return fail(ok.error());
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto ok = check_identifiers(version.pre, true, "pre-release"); !ok) return fail(ok.error());
  }
  std::size_t first = core.find('.');
  std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return fail("expected MAJOR.MINOR.PATCH in \"" + std::string(text) + "\"");
  auto major = read_version_number(core.substr(0, first), "major");
  if (!major) return fail(major.error());
  auto minor = read_version_number(core.substr(first + 1, second - first - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = read_version_number(core.substr(second + 1), "patch");
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

Result<AppContext> build_context() {
  auto version = parse_semver(config::kVersion);
  if (!version) return fail("invalid package version: " + version.error());
  if (config::kAppId.empty()) return fail("the application identifier is empty");
  AppContext context;
  context.package.name = std::string(config::kProductName);
  context.package.version = std::move(*version);
  context.package.description = std::string(config::kDescription);
  context.package.package_name = std::string(config::kPackageName);
  context.identifier = std::string(config::kAppId);
  context.deep_link_schemes = {std::string(config::kDeepLinkScheme)};
  return context;
}

int run(Host& host, const ShellSettings& settings) {
  // A write to a socket the browser already closed must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  posix::name_this_thread("main");

  auto* app = new Application{.context = build_context_on_large_stack(), .state = {}};
  // Never destroyed, not even by exit's static destructors, so the application stays valid and reachable.
  static auto* kept = new std::vector<Application*>;
  kept->push_back(app);

  return host.run(host_callbacks(host, app->state, settings, StartupOptions{}));
}

HostCallbacks host_callbacks(Host& host, AppState& state, const ShellSettings& settings,
                             const StartupOptions& options) {
  HostCallbacks callbacks;
  callbacks.startup = [&host, &state, options]() -> Status {
    try {
      return startup(host, state, options);
    } catch (...) {
      return fail(describe_exception(std::current_exception()));
    }
  };
  callbacks.command = [&host, &state, settings](const CommandCall& call, CommandReply reply) {
    dispatch_command(host, state, settings, call, std::move(reply));
  };
  callbacks.scheme = [&host](const std::string& path) -> SchemeResponse {
    try {
      return serve_content(host, path);
    } catch (...) {
      return SchemeResponse{.status = 500,
                            .headers = {{"Content-Type", "text/plain"}},
                            .body = describe_exception(std::current_exception())};
    }
  };
  callbacks.close_requested = [&host](const std::string& label) { on_close_requested(host, label); };
  return callbacks;
}

Status startup(Host& host, AppState& state, const StartupOptions& options) {
  host.set_accessory_policy();

  // The home window's page depends on the content state, so the store is settled first.
  settle_content(host);

  if (!host.has_window("main")) {
    if (auto built = build_stage_window(host, "main"); !built) {
      std::fprintf(stderr, "failed to create home window: %s\n", built.error().c_str());
    }
  }

  layout_stage(host, state);

  // One copy for the tray, menu and deep-link handlers; they keep it even when a later layout moves home.
  const std::string home_label = state.home_label.copy();

  (void)register_hide_shortcut(host, state, kDefaultHideShortcut);

  install_deep_link_listener(host, home_label);

  if (auto tray = build_tray(host, home_label); !tray) return fail(tray.error());

  if (options.start_watcher) start_watcher(host, state);
  return {};
}

void dispatch_command(Host& host, AppState& state, const ShellSettings& settings, const CommandCall& call,
                      CommandReply reply) {
  if (call.name == "download_content") {
    start_download(host, settings, call, std::move(reply));
    return;
  }
  OnceReply once(std::move(reply));
  Result<json> answer = fail("Command " + call.name + " not found");
  try {
    for (const auto& [name, body] : command_table()) {
      if (name == call.name) {
        Args args(call.name, call.args_json);
        CommandContext context{host, state, call, args};
        answer = body(context);
        break;
      }
    }
  } catch (...) {
    answer = fail(describe_exception(std::current_exception()));
  }
  once(std::move(answer));
}

void on_close_requested(Host& host, const std::string& label) {
  // Only closes the shell did not ask for arrive here; closing overlays during a layout does not end the run.
  (void)label;
  host.request_exit(0);
}

}  // namespace wispkins
