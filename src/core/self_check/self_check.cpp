/*
 * Runs a chain of checks against a live Host and prints a PASS or FAIL line per result, then a
 * total that decides the exit code. run_self_check() hands the callbacks to the host's loop; the
 * startup callback arms a deadline and calls run_steps(), and a step starts its successor by
 * calling next. Waiting is done by await(), which polls on timers so the loop stays free. Pages
 * answer through the bridge: on_message() files their reports in reports_, and later steps look
 * them up with page_report(). Order matters: the machine step fills displays_, from which
 * open_windows() makes the windows in labels_ that later steps go through.
 */
#include "core/self_check/self_check.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

#include "base/exception_text.h"
#include "base/posix.h"
#include "core/bridge/protocol.h"
#include "core/config.h"
#include "core/icon.h"

namespace wispkins {
namespace embedded {
// Generated from self_check/page.html.
std::string_view self_check_page();
}  // namespace embedded

namespace {

constexpr const char* kProbePath = "/self-check/probe.json";
// Compared as exact text with what the page says it fetched, so a page that parsed the JSON and
// reported an object would not match.
constexpr const char* kProbeBody = R"({"probe":"wispkins"})";
// Has characters outside ASCII on purpose: in UTF-8 the first takes two bytes and the second
// three, so a wrong conversion on the way to the page or back makes the comparison fail.
constexpr const char* kEchoText = "p\u00e4ge \u2713";

// Used only in failure texts. A display at the origin reads like "2560x1440 at 0,0 scale
// 2.000000", because std::to_string writes a floating-point scale with six decimals.
std::string describe(const Display& d) {
  return std::to_string(d.w) + "x" + std::to_string(d.h) + " at " + std::to_string(d.x) + "," +
         std::to_string(d.y) + " scale " + std::to_string(d.scale);
}

// The path of a content-scheme URL, without its query.
std::string path_of(const std::string& url) {
  const auto authority = url.find("://");
  if (authority == std::string::npos) return {};
  const auto slash = url.find('/', authority + 3);
  if (slash == std::string::npos) return "/";
  // Without "?" or "#" the find gives npos, and the count is then far longer than the text; substr
  // cuts it to what is left, so the whole rest is returned.
  return url.substr(slash, url.find_first_of("?#", slash) - slash);
}

}  // namespace

// An empty failure text is what marks a pass throughout these checks, so a failing check must
// supply some text. {"timers", ""} gives "PASS timers"; {"timers", "a cancelled timer ran"} gives
// "FAIL timers: a cancelled timer ran".
std::string check_line(const CheckResult& result) {
  if (result.failure.empty()) return "PASS " + result.name;
  return "FAIL " + result.name + ": " + result.failure;
}

std::string summary_line(std::size_t passed, std::size_t failed) {
  return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
}

// The query is passed without its "?": page_url("second") ends in "index.html?second", and an
// empty query adds nothing. The scheme callback ignores the query, so it only serves the page's
// own script.
std::string SelfCheck::page_url(const std::string& query) {
  return std::string("wfcontent://localhost/self-check/index.html") + (query.empty() ? "" : "?" + query);
}

// Built from the display's index, so the label for a display can be worked out again without
// storing it: display 0 has "self-check-0".
std::string SelfCheck::window_label(std::size_t display) {
  return "self-check-" + std::to_string(display);
}

// Only builds the list; nothing runs until the startup callback. The steps capture this, so the
// object must stay at its address as long as a step or one of its timers can still run.
SelfCheck::SelfCheck(Host& host, std::ostream& out, Timing timing) : host_(host), out_(out), timing_(timing) {
  steps_ = {
      [this](Next next) {
        // Has to come first among the steps, since open_windows() makes one window for each entry
        // of displays_, which is filled here.
        check_machine();
        check_shortcuts_and_tray();
        next();
      },
      [this](Next next) { check_threads(std::move(next)); },
      [this](Next next) { check_timers(std::move(next)); },
      [this](Next next) { open_windows(std::move(next)); },
      [this](Next next) {
        check_window_operations();
        next();
      },
      [this](Next next) { check_pages(std::move(next)); },
      [this](Next next) { check_events(std::move(next)); },
      [this](Next next) { check_scripts(std::move(next)); },
      [this](Next next) { check_navigation(std::move(next)); },
      [this](Next next) {
        // The platform's checks are given the windows in labels_, so they run before check_close()
        // takes one of them away.
        check_platform();
        check_close();
        next();
      },
  };
}

// The one place where results are counted, so the totals agree with the printed lines. std::endl
// flushes each line, which keeps earlier results readable if a later check brings the process
// down.
void SelfCheck::report(const std::string& name, const std::string& failure) {
  (failure.empty() ? passed_ : failed_) += 1;
  out_ << check_line({name, failure}) << std::endl;
}

// Calls then(true) once done() holds, or then(false) when the time is used up. It never blocks:
// between polls it returns to the host's loop, which has to keep running for the awaited tasks,
// events and pages to arrive. If done() holds at the first look, then runs before await() returns.
void SelfCheck::await(std::function<bool()> done, std::chrono::milliseconds limit,
                      std::function<void(bool)> then) {
  // Tested before the limit, so a condition met during the last interval still counts. With a
  // limit of 100 ms and a poll of 50 ms, done() is asked with 100, 50 and 0 ms left, and only then
  // is it given up.
  if (done()) return then(true);
  if (limit <= std::chrono::milliseconds(0)) return then(false);
  const auto poll = timing_.poll;
  host_.run_after(poll, [this, done = std::move(done), limit, poll, then = std::move(then)]() mutable {
    // Both functions are moved on to the next round, which is why the lambda is mutable. The limit
    // counts poll intervals, not clock time, so late timers stretch the real wait.
    await(std::move(done), limit - poll, std::move(then));
  });
}

// A step must call next exactly once: twice would run the rest of the chain twice, and never would
// leave the run waiting for the deadline set at startup. A step that calls next directly has the
// following steps run nested inside its own call.
void SelfCheck::run_steps(std::size_t at) {
  if (at >= steps_.size()) return finish();
  try {
    steps_[at]([this, at] { run_steps(at + 1); });
  } catch (...) {
    // An exception that leaves a step counts as one failure, and the steps after it are skipped.
    // Steps are numbered from one here, so index 0 is reported as "step 1".
    report("step " + std::to_string(at + 1), "stopped by " + describe_exception(std::current_exception()));
    finish();
  }
}

void SelfCheck::finish() {
  // Both the end of the chain and the deadline timer lead here. The flag is set before anything
  // else, so the summary is printed and the exit requested only once.
  if (finished_) return;
  finished_ = true;
  // Goes by the host's own list rather than labels_, so windows that were created but never
  // entered in labels_ are closed too.
  for (const auto& label : host_.window_labels()) (void)host_.close_window(label);
  out_ << summary_line(passed_, failed_) << std::endl;
  host_.request_exit(failed_ == 0 ? 0 : 1);
}

// The callbacks capture this, so the host must not call them after the object is gone. The startup
// callback reports success as soon as the first waiting step has returned, while the rest of the
// chain goes on from timers.
HostCallbacks SelfCheck::callbacks() {
  HostCallbacks callbacks;
  callbacks.startup = [this]() -> Status {
    // Whatever stops a step half-way (a page that never loads is waited for, not this), the run still ends.
    host_.run_after(timing_.pages * 4, [this] {
      // Nothing cancels this timer when the run ends in time, so it may still fire afterwards and
      // must then do nothing.
      if (finished_) return;
      // The deadline itself counts as a failure, which makes the exit code 1. With timing_.pages
      // at 15000 ms the limit is 60000 ms and the text says 60 s.
      report("self-check",
             "it did not finish within " + std::to_string((timing_.pages * 4).count() / 1000) + " s");
      finish();
    });
    // Started after the deadline is armed, because steps that do not wait run inside this very
    // call and could otherwise get stuck with no limit set.
    run_steps(0);
    return {};
  };
  const auto origins = shell_origins(host_.builtin_page_url("index.html"));
  callbacks.bridge.world = std::string(kBridgeWorld);
  callbacks.bridge.handler = std::string(kBridgeHandler);
  callbacks.bridge.origin_patterns = origin_patterns(origins);
  callbacks.bridge.isolated_script = isolated_world_script();
  callbacks.bridge.main_script = main_world_script;
  callbacks.bridge.delivery_script = [](const std::vector<PageEvent>& batch, const std::string& label) {
    return delivery_script(batch, label);
  };
  callbacks.bridge.message = [this](const PageMessage& message, std::function<void(std::string)> reply) {
    on_message(message, std::move(reply));
  };
  // Captures nothing and reads only constants, so it does not depend on the state of the run or on
  // the thread that calls it.
  callbacks.scheme = [](const std::string& url) -> SchemeResponse {
    const std::string path = path_of(url);
    if (path == "/self-check/index.html") {
      return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(embedded::self_check_page())};
    }
    if (path == kProbePath) {
      // Not 200, with a header of its own: the page must see the status and headers as sent.
      return {404, {{"Content-Type", "application/json"}, {"X-Wispkins-Check", "probe"}}, kProbeBody};
    }
    return {404, {{"Content-Type", "text/plain"}}, "not found"};
  };
  // Only notes the request and closes nothing. check_close() compares the length of this list
  // before and after its own close.
  callbacks.close_requested = [this](const std::string& label) { close_requests_.push_back(label); };
  return callbacks;
}

// Answers the page's calls. Each path ends in exactly one reply, an error included, so the page's
// call is not left waiting.
void SelfCheck::on_message(const PageMessage& message, std::function<void(std::string)> reply) {
  auto decoded = decode_message(message.window_label, message.text);
  if (!decoded) return reply(encode_reply(std::unexpected(decoded.error())));
  const CommandCall& call = decoded->call;
  // With exceptions turned off, malformed text gives a discarded value instead of a throw. That
  // value is not an object, so a report carrying it falls through to the error reply at the end.
  const json args = json::parse(call.args_json, nullptr, false);
  if (call.name == kPageReadyCall) {
    // A frame inside the page gets the same reply, but only the top document may mark the window's
    // page as ready.
    if (message.top_document) host_.page_ready(call.window_label);
    return reply(encode_reply(json()));
  }
  // Sends the arguments back as parsed; check_pages() compares what the page received with what it
  // expects to have been sent.
  if (call.name == "self-check:echo") return reply(encode_reply(args));
  if (call.name == "self-check:report" && args.is_object() && args.contains("what")) {
    const std::string what = args["what"].is_string() ? args["what"].get<std::string>() : "";
    // A report without a value is stored as JSON null, which still counts as having arrived:
    // page_report() then returns a pointer to null, not a null pointer.
    json value = args.contains("value") ? args["value"] : json();
    // Taken from the decoded message and written over anything the page sent under that name, so
    // check_pages() tests the address the bridge gives, not the page's own word.
    if (what == "ready" && value.is_object()) value["page_url"] = decoded->frame_url;
    // Filed under the window label of the call, not a label in the arguments. A second report of
    // the same kind replaces the first.
    reports_[call.window_label][what] = std::move(value);
    return reply(encode_reply(json()));
  }
  // Answered with null so that a page making this call sees success rather than the
  // unknown-command error below.
  if (call.name == "host:listen_cursor") return reply(encode_reply(json()));
  reply(encode_reply(fail("the self-check has no command " + call.name)));
}

// Returns null until the window has reported that item, which is what the waiting steps poll for.
// The pointer leads into reports_, so it must not be kept across an erase such as the one in
// check_navigation().
const json* SelfCheck::page_report(const std::string& label, const std::string& what) const {
  const auto window = reports_.find(label);
  if (window == reports_.end()) return nullptr;
  const auto found = window->second.find(what);
  return found == window->second.end() ? nullptr : &found->second;
}

// --- the machine: displays, directories, what the host says of itself ------------------------------------

void SelfCheck::check_machine() {
  host_.set_accessory_policy();

  auto displays = host_.displays();
  if (!displays) {
    report("displays", displays.error());
  } else if (displays->empty()) {
    report("displays", "the host lists no display");
  } else {
    std::string problem;
    for (const auto& d : *displays) {
      // Written as a negation so that a scale that is not a number is caught as well as zero and
      // below. With several bad displays, the last one is named.
      if (d.w == 0 || d.h == 0 || !(d.scale > 0)) problem = "a display without size or scale: " + describe(d);
    }
    report("displays (" + std::to_string(displays->size()) + ")", problem);
    // Kept even when a display was found faulty. After an error or an empty list displays_ stays
    // empty, and the later steps then have no windows to go through.
    displays_ = *displays;
  }

  auto primary = host_.primary_display();
  if (!primary) {
    // The result has two layers: the query can fail, or succeed with no primary display, which
    // passes. If displays_ is empty, a primary display that is named fails as unlisted.
    report("primary display", primary.error());
  } else if (*primary && std::find(displays_.begin(), displays_.end(), **primary) == displays_.end()) {
    report("primary display", "it is not one of the listed displays: " + describe(**primary));
  } else {
    pass("primary display");
  }

  const auto names = host_.display_names();
  report("display names",
         names.size() == displays_.size()
             ? ""
             : std::to_string(names.size()) + " names for " + std::to_string(displays_.size()) + " displays");

  auto pointer = host_.pointer_position();
  report("pointer position", pointer ? "" : pointer.error());

  // Read only: the check creates nothing below the data directory.
  auto data = host_.data_dir();
  if (!data) {
    report("data directory", data.error());
  } else if (!data->is_absolute() || data->filename() != std::string(config::kAppId)) {
    report("data directory",
           data->string() + " is not an absolute path ending in " + std::string(config::kAppId));
  } else {
    pass("data directory");
  }

  // These the platform always knows; the user's media folders it may not.
  const std::pair<UserDirectory, const char*> required[] = {{UserDirectory::Home, "home"},
                                                            {UserDirectory::Temp, "temp"},
                                                            {UserDirectory::AppData, "app data"},
                                                            {UserDirectory::AppCache, "app cache"},
                                                            {UserDirectory::AppConfig, "app config"},
                                                            {UserDirectory::AppLog, "app log"}};
  // Collects all problems into one result, joined by "; ", for example "home: not found; temp is
  // not absolute: tmp".
  std::string problem;
  for (const auto& [which, name] : required) {
    auto path = host_.user_directory(which);
    if (!path) {
      problem += std::string(problem.empty() ? "" : "; ") + name + ": " + path.error();
    } else if (!path->is_absolute()) {
      problem += std::string(problem.empty() ? "" : "; ") + name + " is not absolute: " + path->string();
    }
  }
  report("user directories", problem);

  report("host version", host_.host_version().empty() ? "the host names no toolkit or web engine" : "");
  report("multiple windows", host_.supports_multiple_windows() ? "" : "the host says it cannot show several");

  const auto page = host_.embedded_asset("/index.html");
  const std::string builtin = host_.builtin_page_url("index.html");
  // A "<" is taken as enough of a sign that the asset holds markup; the content is not checked
  // further.
  if (!page || page->find("<") == std::string::npos) {
    report("built-in page", "the bootstrap page is not built in");
  } else if (builtin.find("://") == std::string::npos) {
    report("built-in page", "its URL is not one: " + builtin);
  } else {
    pass("built-in page");
  }
}

void SelfCheck::check_shortcuts_and_tray() {
  auto canonical = host_.parse_shortcut("CommandOrControl+Backquote");
  // This parse is meant to fail. A parser that accepts everything would pass the first test and be
  // caught by this one.
  auto nonsense = host_.parse_shortcut("CommandOrControl+NoSuchKey");
  if (!canonical) {
    report("shortcut parsing", "the default hide shortcut is refused: " + canonical.error());
  } else if (nonsense) {
    report("shortcut parsing", "a key that does not exist was accepted as " + *nonsense);
  } else {
    pass("shortcut parsing");
  }

  // A combination nobody uses, registered and given back at once.
  auto rare = host_.parse_shortcut("CommandOrControl+Alt+Shift+F12");
  // The calls sit in the conditions, so the order of the branches is the order of the operations:
  // parse, register, release, release again. A shortcut that was not registered is never released,
  // and the second release has to be refused for the check to pass.
  if (!rare) {
    report("shortcut registration", rare.error());
  } else if (auto added = host_.register_shortcut(*rare, [](ShortcutState) {}); !added) {
    report("shortcut registration", added.error());
  } else if (auto removed = host_.unregister_shortcut(*rare); !removed) {
    report("shortcut registration", "registered, but not released: " + removed.error());
  } else if (host_.unregister_shortcut(*rare)) {
    report("shortcut registration", "a shortcut was released twice");
  } else {
    pass("shortcut registration");
  }

  TraySettings tray;
  tray.id = "self-check-tray";
  tray.tooltip = "Wispkins self-check";
  tray.icon_rgba = default_window_icon();
  tray.icon_size = kDefaultIconSize;
  tray.menu = {MenuEntry{"self-check", "Self-check", false}};
  auto made = host_.create_tray(
      tray, [](const TrayEvent&) {}, [](const std::string&) {});
  report("tray icon", made ? "" : made.error());
}

// --- threads and timers -------------------------------------------------------------------------------

void SelfCheck::check_threads(Next next) {
  struct Seen {
    std::atomic<int> worker{-1};  // 1: the worker ran off the main thread
    std::atomic<int> main{-1};    // 1: what it posted ran on the main thread
  };
  // Shared with the tasks rather than kept on the stack, because this function returns before they
  // run, and a late task may still write to it after the wait was given up.
  auto seen = std::make_shared<Seen>();
  // Read here because this step is reached directly from the startup callback; inside the wait's
  // callback it would say something about timers instead.
  const bool here = host_.is_main_thread();
  host_.run_async([this, seen] {
    seen->worker = host_.is_main_thread() ? 0 : 1;
    host_.post_main([this, seen] { seen->main = host_.is_main_thread() ? 1 : 0; });
  });
  // The worker stores its own answer before posting to the main thread, so once main is no longer
  // -1 the worker's value is there too. On a timeout, a worker value still at -1 tells a task that
  // never started from a posted one that got lost.
  await([seen] { return seen->main >= 0; }, timing_.replies,
        [this, seen, here, next = std::move(next)](bool done) {
          if (!here) {
            report("threads", "the startup hook did not run on the main thread");
          } else if (!done) {
            report("threads", seen->worker < 0 ? "a worker task never ran"
                                               : "a task posted to the main thread never ran");
          } else if (seen->worker != 1 || seen->main != 1) {
            report("threads", seen->worker != 1 ? "the worker task ran on the main thread"
                                                : "a posted task ran off the main thread");
          } else {
            pass("threads");
          }
          next();
        });
}

void SelfCheck::check_timers(Next next) {
  struct Counts {
    int once = 0;
    int cancelled = 0;
    int every = 0;
    int after_cancel = 0;
    bool stopped = false;
  };
  auto counts = std::make_shared<Counts>();
  host_.run_after(std::chrono::milliseconds(20), [counts] { ++counts->once; });
  const auto cancelled = host_.run_after(std::chrono::milliseconds(20), [counts] { ++counts->cancelled; });
  host_.cancel_timer(cancelled);
  host_.cancel_timer(cancelled + 1000000);  // unknown: ignored
  // The timer's callback needs its own id, which is known only once run_every() has returned. It
  // captures this shared slot, and the id is filled in afterwards.
  auto id = std::make_shared<Host::TimerId>(0);
  *id = host_.run_every(std::chrono::milliseconds(10), [this, counts, id] {
    // Runs after the third should not happen. They are counted instead of ignored, so that a
    // cancel without effect shows up below.
    if (counts->stopped) {
      ++counts->after_cancel;
      return;
    }
    if (++counts->every == 3) {
      counts->stopped = true;
      host_.cancel_timer(*id);  // from its own run
    }
  });
  // Waits only for what should happen. The cancelled timer should do nothing, so it can be judged
  // only after the extra 100 ms, which is also ten periods of the repeating timer.
  await([counts] { return counts->once == 1 && counts->stopped; }, timing_.replies,
        [this, counts, next = std::move(next)](bool) {
          // A while longer, for any run after the cancel to show.
          host_.run_after(std::chrono::milliseconds(100), [this, counts, next] {
            // On a timeout the counts themselves tell the story, for example "a one-shot timer ran
            // 0 times". When several things went wrong, the last test that applies gives the text.
            std::string problem;
            if (counts->once != 1)
              problem = "a one-shot timer ran " + std::to_string(counts->once) + " times";
            if (counts->cancelled != 0) problem = "a cancelled timer ran";
            if (counts->every < 3)
              problem = "a repeating timer ran " + std::to_string(counts->every) + " times";
            if (counts->after_cancel != 0) problem = "a repeating timer ran on after it was cancelled";
            report("timers", problem);
            next();
          });
        });
}

// --- stage windows --------------------------------------------------------------------------------------

void SelfCheck::open_windows(Next next) {
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    const std::string label = window_label(i);
    StageWindowSettings settings;
    settings.label = label;
    settings.url = page_url("label=" + label);
    settings.title = "Wispkins self-check";
    // A display whose window cannot be made or placed is reported and left out of labels_, so the
    // later steps do not test it again; the other displays still get their windows.
    if (auto made = host_.create_stage_window(settings); !made) {
      report("stage window on display " + std::to_string(i), made.error());
      continue;
    }
    const Display& d = displays_[i];
    Status placed = host_.move_window(label, d.x, d.y);
    if (placed) placed = host_.resize_window(label, d.w, d.h);
    if (!placed) {
      report("stage window on display " + std::to_string(i), "it cannot be placed: " + placed.error());
      continue;
    }
    labels_.push_back(label);
  }
  // Nothing is reported here: either displays_ was empty, or each attempt above has already
  // reported its failure.
  if (labels_.empty()) return next();
  std::string listed;
  const auto all = host_.window_labels();
  for (const auto& label : labels_) {
    // Asks the host in two ways, by label and through the full list, and both must know the
    // window.
    if (!host_.has_window(label) || std::find(all.begin(), all.end(), label) == all.end()) listed = label;
  }
  report("stage windows listed", listed.empty() ? "" : listed + " is not listed");

  // Where each window is, as the host reads it back: its display's rectangle, in physical pixels.
  auto placement = [this](std::size_t i) -> std::string {
    const Display& d = displays_[i];
    const std::string& label = window_label(i);
    auto at = host_.outer_position(label);
    auto size = host_.window_size(label);
    auto on = host_.current_display(label);
    auto scale = host_.scale_factor(label);
    if (!at || !size || !on || !scale) {
      // Names the first query that failed, in the order position, size, display, scale.
      return !at ? at.error() : !size ? size.error() : !on ? on.error() : scale.error();
    }
    if (at->x != d.x || at->y != d.y || size->w != d.w || size->h != d.h) {
      return std::to_string(size->w) + "x" + std::to_string(size->h) + " at " + std::to_string(at->x) + "," +
             std::to_string(at->y) + " instead of " + describe(d);
    }
    // The query may succeed and still name no display, so the inner value is tested before it is
    // compared.
    if (!*on || **on != d) return "the host places it on another display";
    if (*scale != d.scale)
      return "scale " + std::to_string(*scale) + " instead of " + std::to_string(d.scale);
    return {};
  };
  // Polled, because a window's new rectangle may be readable only some time after the move and
  // resize calls return. The flag passed on is not used: the same test is run once more, and its
  // text is both the verdict and the reason.
  await(
      [this, placement] {
        for (std::size_t i = 0; i < labels_.size(); ++i) {
          if (!placement(i).empty()) return false;
        }
        return true;
      },
      timing_.placement,
      [this, placement, next = std::move(next)](bool) {
        for (std::size_t i = 0; i < labels_.size(); ++i) report("placement of " + labels_[i], placement(i));
        next();
      });
}

void SelfCheck::check_window_operations() {
  for (const auto& label : labels_) {
    auto state = host_.window_state(label);
    std::string problem = state ? "" : state.error();
    // The window must be above others already, before this step switches anything. If it is not,
    // or its state cannot be read, the switching below is skipped.
    if (state && !state->always_on_top) problem = "it is not above other windows";
    if (problem.empty()) {
      // All four calls are made before any result is looked at, so a failure to lower the window
      // does not keep the call that raises it again from being made.
      auto lowered = host_.set_always_on_top(label, false);
      auto low = host_.window_state(label);
      auto raised = host_.set_always_on_top(label, true);
      auto high = host_.window_state(label);
      if (!lowered || !raised) {
        problem = !lowered ? lowered.error() : raised.error();
      } else if (!low || !high || low->always_on_top || !high->always_on_top) {
        problem = "the window state does not follow";
      }
    }
    report("always on top, " + label, problem);

    auto everywhere = host_.set_visible_on_all_workspaces(label, true);
    report("on every workspace, " + label, everywhere ? "" : everywhere.error());

    // Pass-through both ways; what the platform made of it is the host's own check.
    auto through = host_.set_ignore_cursor_events(label, true);
    auto back = host_.set_ignore_cursor_events(label, false);
    report("pointer pass-through switching, " + label, !through ? through.error() : back ? "" : back.error());

    // The same pattern as above: hide, read, show, read, then judge. The call to show is made
    // whatever the others gave, since later steps use the window.
    auto hidden = host_.set_window_visible(label, false);
    auto hidden_state = host_.window_state(label);
    auto shown = host_.set_window_visible(label, true);
    auto shown_state = host_.window_state(label);
    problem.clear();
    if (!hidden || !shown) {
      problem = !hidden ? hidden.error() : shown.error();
    } else if (!hidden_state || !shown_state || hidden_state->visible || !shown_state->visible) {
      problem = "the window state does not follow";
    }
    report("hiding and showing, " + label, problem);

    auto title = host_.window_title(label);
    auto theme = host_.window_theme(label);
    auto bounds = host_.webview_bounds(label);
    problem.clear();
    if (!title || *title != "Wispkins self-check")
      problem = title ? "title \"" + *title + "\"" : title.error();
    // Each later problem replaces an earlier one, so a fault of the web view's bounds is named
    // before one of the theme or the title.
    if (!theme) problem = theme.error();
    if (!bounds) {
      problem = bounds.error();
    } else if (bounds->w == 0 || bounds->h == 0) {
      problem = "the web view has no size";
    }
    report("window queries, " + label, problem);

    auto idle = host_.set_window_idle(label, false);
    report("rendering path, " + label, idle ? "" : idle.error());
  }
}

// --- pages: the content scheme, the bridge both ways, scripts, navigation ----------------------------------

void SelfCheck::check_pages(Next next) {
  // All pages share one time limit, and each is then judged on its own, so one page that never
  // loads does not hide the results of the others.
  await(
      [this] {
        for (const auto& label : labels_) {
          if (!page_report(label, "ready")) return false;
        }
        return true;
      },
      timing_.pages,
      [this, next = std::move(next)](bool) {
        for (const auto& label : labels_) {
          const json* ready = page_report(label, "ready");
          if (!ready) {
            report("page loads, " + label, "its page never reported through the bridge");
            continue;
          }
          // A missing entry becomes an empty string, which fails the prefix test instead of
          // stopping the check.
          const std::string url = ready->value("page_url", std::string());
          report("page loads, " + label,
                 url.starts_with("wfcontent://localhost") ? "" : "the bridge names the page " + url);

          const json scheme = ready->value("scheme", json::object());
          std::string problem;
          if (scheme.contains("error")) {
            // The defaults for missing entries (status 0, null for the rest) are chosen so as not
            // to match: the check passes only if the page saw the 404, the extra header, the body
            // and the content type that the scheme callback sent.
            problem = "the fetch failed: " + scheme["error"].dump();
          } else if (scheme.value("status", 0) != 404 || scheme.value("header", json()) != "probe" ||
                     scheme.value("body", json()) != kProbeBody ||
                     !scheme.value("type", json()).is_string() ||
                     !scheme["type"].get<std::string>().starts_with("application/json")) {
            problem = "the page saw " + scheme.dump();
          }
          report("content scheme answer, " + label, problem);

          // Covers a string beyond ASCII, a number, and a list with a boolean and a null, so that
          // a value changed or dropped in either direction shows.
          const json expected = {{"text", kEchoText}, {"n", 7}, {"list", {true, nullptr}}};
          const json echo = ready->value("echo", json());
          report("bridge round trip, " + label, echo == expected ? "" : "the page got back " + echo.dump());
        }
        next();
      });
}

void SelfCheck::check_events(Next next) {
  // Only windows whose page has loaded are waited for. Including the others would use up the whole
  // time limit for a failure check_pages() has already reported.
  std::vector<std::string> ready;
  for (const auto& label : labels_) {
    if (page_report(label, "ready")) ready.push_back(label);
  }
  for (const auto& label : ready) {
    // The JSON library reads a braced list of pairs whose first part is a string as an object, so
    // this sends {"to": label}. Each window gets its own label, so an event sent to the wrong
    // window would show in the comparison.
    if (auto sent = host_.emit_to(label, "self-check:one", json{{"to", label}}); !sent) {
      report("event to one window, " + label, sent.error());
    }
  }
  if (auto sent = host_.emit_all("self-check:all", json{{"text", kEchoText}}); !sent) {
    report("event to every window", sent.error());
  }
  // Emitting is allowed from any thread.
  host_.run_async([this] { (void)host_.emit_all("self-check:worker", json(42)); });
  // Waits until each of these windows has reported three events, the one from the worker thread
  // included. They are then judged one by one, so a missing event is told apart from one that came
  // with the wrong content.
  await(
      [this, ready] {
        for (const auto& label : ready) {
          for (const char* what : {"event-one", "event-all", "event-worker"}) {
            if (!page_report(label, what)) return false;
          }
        }
        return true;
      },
      timing_.replies,
      [this, ready, next = std::move(next)](bool) {
        for (const auto& label : ready) {
          const json* one = page_report(label, "event-one");
          report("event to one window, " + label, !one ? "it never arrived"
                                                  : *one == json{{"to", label}}
                                                      ? ""
                                                      : "it arrived as " + one->dump());
          const json* all = page_report(label, "event-all");
          report("event to every window, " + label, !all ? "it never arrived"
                                                    : *all == json{{"text", kEchoText}}
                                                        ? ""
                                                        : "it arrived as " + all->dump());
          const json* worker = page_report(label, "event-worker");
          report("event from a worker thread, " + label, !worker ? "it never arrived"
                                                         : *worker == json(42)
                                                             ? ""
                                                             : "it arrived as " + worker->dump());
        }
        next();
      });
}

void SelfCheck::check_scripts(Next next) {
  std::vector<std::string> ready;
  for (const auto& label : labels_) {
    if (!page_report(label, "ready")) continue;
    ready.push_back(label);
    // The status from eval_script() does not carry the script's value, so the script sends
    // document.title back through the bridge. The label among its arguments is not read by
    // on_message().
    const std::string script =
        "window.wispkins.invoke('self-check:report', {label: window.wispkins.window.label, "
        "what: 'script', value: document.title})";
    if (auto run = host_.eval_script(label, script); !run) report("script evaluation, " + label, run.error());
  }
  await(
      [this, ready] {
        for (const auto& label : ready) {
          if (!page_report(label, "script")) return false;
        }
        return true;
      },
      timing_.replies,
      [this, ready, next = std::move(next)](bool) {
        for (const auto& label : ready) {
          const json* title = page_report(label, "script");
          report("script evaluation, " + label, !title ? "the script never ran"
                                                : *title == "Wispkins self-check"
                                                    ? ""
                                                    : "it saw the title " + title->dump());
        }
        next();
      });
}

void SelfCheck::check_navigation(Next next) {
  // Left out without a result of its own when there is no window or the first page never loaded,
  // as both have already been reported by then.
  if (labels_.empty() || !page_report(labels_.front(), "ready")) return next();
  const std::string label = labels_.front();
  // Must come before navigate(): the first page's report would otherwise satisfy the wait at once,
  // and the check would judge the old page. The event and script steps rely on that report, so
  // they run earlier.
  reports_[label].erase("ready");
  if (auto went = host_.navigate(label, page_url("second")); !went) {
    report("navigation, " + label, went.error());
    return next();
  }
  await([this, label] { return page_report(label, "ready") != nullptr; }, timing_.pages,
        [this, label, next = std::move(next)](bool) {
          const json* ready = page_report(label, "ready");
          // The new page reports its own query, so "?second" proves that it was loaded with the
          // new address and did not merely report again.
          report("navigation, " + label, !ready ? "the new page never reported"
                                         : ready->value("search", std::string()) == "?second"
                                             ? ""
                                             : "the page shows " + ready->value("search", std::string()));
          next();
        });
}

void SelfCheck::check_platform() {
  for (const auto& result : host_.platform_checks(labels_)) report(result.name, result.failure);
}

// Closes the last window through the host and expects it to be gone when the call returns, without
// close_requested having been called: that callback is for closes the program did not start
// itself.
void SelfCheck::check_close() {
  if (labels_.empty()) return;
  const std::string label = labels_.back();
  const std::size_t before = close_requests_.size();
  auto closed = host_.close_window(label);
  std::string problem = closed ? "" : closed.error();
  if (closed && host_.has_window(label)) problem = "the window is still there";
  if (close_requests_.size() != before) problem = "the shell's own close counted as a close request";
  report("closing, " + label, problem);
  // Removed whether or not the close succeeded; finish() does not need the entry, as it asks the
  // host for its windows.
  labels_.pop_back();
}

// Blocks in the host's loop until the run is over and returns the exit code: the loop's own status
// after a finished check, otherwise 1.
int run_self_check(Host& host, std::ostream& out) {
  // As the shell's own start: a write to a closed socket must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  posix::name_this_thread("main");
  // Never destroyed: the host's detached threads may still reach it while the process exits.
  auto* check = new SelfCheck(host, out, SelfCheck::Timing{});
  const int status = host.run(check->callbacks());
  // The loop can end early, before finish() has printed a summary. That is counted as one more
  // failure: with 12 passed and none failed so far, the output ends in "12 passed, 1 failed".
  if (!check->finished()) {
    out << check_line({"self-check", "the loop ended before the check finished"}) << std::endl;
    out << summary_line(check->passed(), check->failed() + 1) << std::endl;
    return 1;
  }
  return status;
}

}  // namespace wispkins
