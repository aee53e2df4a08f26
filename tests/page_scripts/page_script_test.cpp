// The page-side scripts of the bridge, run in a real JavaScript engine against a minimal stand-in for the
// DOM window (its address, event listeners and CustomEvent) and the host's message handler. In a web view the
// two scripts run in different worlds of the same window; here they share one global, which the scripts
// allow.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/app_state.h"
#include "core/bridge/protocol.h"
#include "core/bridge/table.h"
#include "js_engine.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

constexpr const char* kWindowStandIn = R"JS(
var window = globalThis;
window.top = window;
var types = {};
window.addEventListener = function (type, fn) { (types[type] = types[type] || []).push(fn); };
window.dispatchEvent = function (event) {
  var list = (types[event.type] || []).slice();
  for (var i = 0; i < list.length && !event.stopped; i++) list[i](event);
  return true;
};
function CustomEvent(type, init) { this.type = type; this.detail = init ? init.detail : null; }
CustomEvent.prototype.stopImmediatePropagation = function () { this.stopped = true; };
var deferred = [];
function setTimeout(fn) { deferred.push(fn); }
var posted = [];
var answers = [];
window.webkit = { messageHandlers: { wispkins: { postMessage: function (text) {
  posted.push(text);
  return new Promise(function (resolve, reject) { answers.push({ resolve: resolve, reject: reject }); });
} } } };
var settled = [];
function track(promise) {
  promise.then(function (v) { settled.push(['fulfilled', v]); }, function (e) { settled.push(['rejected', e]); });
}
// The top document, still being parsed; parsed() is its DOMContentLoaded.
var document = { readyState: 'loading', loaded: [],
  addEventListener: function (type, fn) { if (type === 'DOMContentLoaded') this.loaded.push(fn); },
  parsed: function () { this.readyState = 'interactive'; this.loaded.slice().forEach(function (fn) { fn(); }); } };
)JS";

// The address of the frame the scripts run in, unless a test loads them elsewhere.
constexpr const char* kShellPage = "wfcontent://localhost/index.html";

class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override { load(kShellPage); }
  void TearDown() override { g_object_unref(context_); }

  // A fresh frame at `href` with both scripts in it: the stand-in, then `before` (the document as the scripts
  // find it), then the scripts.
  void load(const std::string& href, const std::string& before = "", bool development = false) {
    if (context_) g_object_unref(context_);
    context_ = test::new_js_context();
    run(kWindowStandIn);
    run("var location = { href: " + json(href).dump() + " };");
    run(before);
    run(isolated_world_script());
    run(main_world_script("overlay-1", development));
  }
  // What the relay posts for a message of the shell page.
  static std::string posted_text(const std::string& message) {
    return std::string(kShellPage) + "\n" + message;
  }

  // Evaluates and returns the result as JSON text (promise jobs have run when evaluation returns).
  std::string run(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context_);
    EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "");
    if (exception) jsc_context_clear_exception(context_);
    char* text = jsc_value_to_json(value, 0);
    std::string out = text ? text : "undefined";
    g_free(text);
    g_object_unref(value);
    return out;
  }
  json value(const std::string& expression) { return json::parse(run(expression)); }

  JSCContext* context_ = nullptr;
};

TEST_F(PageScripts, InvokeSendsNameAndArgumentTextAndSettlesWithTheHostsAnswer) {
  run("track(window.wispkins.invoke('get_window_config'));"
      "track(window.wispkins.invoke('set_overlay_top', {on: 'true'}));"
      "track(window.wispkins.invoke('echo', {s: 'a\"b'}));"
      "track(window.wispkins.invoke('gone'));");
  // What the host receives is exactly what the shell decodes: the frame's address, a line feed, the name, a
  // line feed, the arguments' JSON text.
  EXPECT_EQ(value("posted"),
            (json{posted_text("get_window_config\n{}"), posted_text("set_overlay_top\n{\"on\":\"true\"}"),
                  posted_text("echo\n{\"s\":\"a\\\"b\"}"), posted_text("gone\n{}")}));
  const auto echo = decode_message("overlay-1", value("posted")[2].get<std::string>());
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->frame_url, kShellPage);
  EXPECT_EQ(json::parse(echo->call.args_json), (json{{"s", "a\"b"}}));
  // Answers arrive in another order than the calls were made; each settles its own call.
  run(std::string("answers[2].resolve(") + json(encode_reply(json{{"s", "a\"b"}})).dump() + ");" +
      "answers[1].resolve(" +
      json(encode_reply(fail("invalid args `on` for command `set_overlay_top`: x"))).dump() + ");" +
      "answers[0].resolve(" + json(encode_reply(json{{"label", "overlay-1"}, {"isHome", false}})).dump() +
      ");" + "answers[3].reject(new Error('handler went away'));");
  EXPECT_EQ(value("settled"), json::parse(R"([
    ["fulfilled", {"s": "a\"b"}],
    ["rejected", "invalid args `on` for command `set_overlay_top`: x"],
    ["fulfilled", {"label": "overlay-1", "isHome": false}],
    ["rejected", "handler went away"]])"));
}

TEST_F(PageScripts, ListenersGetPayloadsInOrderAndUnlistenStopsThem) {
  run("var got = [];"
      "var offA = window.wispkins.listen('cursor', function (p) { got.push(['a', p]); throw new "
      "Error('bad'); });"
      "window.wispkins.listen('cursor', function (p) { got.push(['b', p]); });"
      "window.wispkins.listen('reconfigure', function (p) { got.push(['r', p]); });");
  const std::string first = delivery_script({{"overlay-1", "cursor", "[1,2,\"overlay-1\"]"},
                                             {"", "reconfigure", "null"},
                                             {"", "unheard", "{}"},
                                             {"overlay-1", "cursor", "[-100000,-100000,\"overlay-1\"]"}},
                                            "overlay-1");
  run(first);
  EXPECT_EQ(value("got"), json::parse(R"([
    ["a", [1, 2, "overlay-1"]], ["b", [1, 2, "overlay-1"]], ["r", null],
    ["a", [-100000, -100000, "overlay-1"]], ["b", [-100000, -100000, "overlay-1"]]])"));
  EXPECT_EQ(value("deferred.length"), 2);  // the throwing listener's errors are rethrown later, not lost

  run("got = []; offA(); offA();");
  run(delivery_script({{"overlay-1", "cursor", "[3,4,\"overlay-1\"]"}}, "overlay-1"));
  EXPECT_EQ(value("got"), json::parse(R"([["b", [3, 4, "overlay-1"]]])"));
}

// The shell hears when the page's first "cursor" listener comes and when its last one goes, and nothing more.
TEST_F(PageScripts, TheShellHearsWhenThePageStartsAndStopsListeningForTheCursor) {
  const std::string on = posted_text("host:listen_cursor\n{\"on\":true}");
  const std::string off = posted_text("host:listen_cursor\n{\"on\":false}");
  run("var offA = window.wispkins.listen('cursor', function () {});"
      "var offB = window.wispkins.listen('cursor', function () {});"
      "var offR = window.wispkins.listen('reconfigure', function () {}); offR();");
  EXPECT_EQ(value("posted"), json::array({on}));
  run("offA(); offA();");
  EXPECT_EQ(value("posted"), json::array({on})) << "one listener is left";
  run("offB(); offB();");
  EXPECT_EQ(value("posted"), json::array({on, off}));
  run("var offC = window.wispkins.listen('cursor', function () {}); offC();");
  EXPECT_EQ(value("posted"), json::array({on, off, on, off}));
}

TEST_F(PageScripts, WindowFacilitiesAreHostCommandsAndTheInterfaceCannotBeReplaced) {
  EXPECT_EQ(value("window.wispkins.window.label"), "overlay-1");
  run("track(window.wispkins.window.setIgnoreCursorEvents(0));"
      "track(window.wispkins.emitTo('main', 'ping'));"
      "track(window.wispkins.opener.open('https://example.com/'));"
      "window.wispkins = null;");
  EXPECT_EQ(value("posted"),
            (json{posted_text("host:set_ignore_cursor_events\n{\"on\":false}"),
                  posted_text("host:emit_to\n{\"label\":\"main\",\"event\":\"ping\",\"payload\":null}"),
                  posted_text("host:open_url\n{\"url\":\"https://example.com/\"}")}));
  EXPECT_EQ(value("typeof window.wispkins.invoke"), "function");
}

// Every facility the interface offers is an entry of the shell's table, so no method of it ends in "not
// found".
TEST_F(PageScripts, EveryFacilityTheInterfaceCallsIsInTheTable) {
  run("function walk(o) { Object.keys(o).forEach(function (k) {"
      "  var v = o[k]; if (typeof v === 'function') { if (k !== 'invoke' && k !== 'listen') track(v('x', "
      "'y')); }"
      "  else if (v && typeof v === 'object') walk(v); }); }"
      "walk(window.wispkins);"
      "window.wispkins.listen('cursor', function () {});"  // listening is reported by a facility too
      "document.parsed();"                                 // and so is the page's announcement
      "window.dispatchEvent({ type: 'error', target: window, message: 'x' });");  // and what goes wrong
  const json posted = value("posted");
  ASSERT_GE(posted.size(), 40u);
  std::set<std::string> table;
  for (const auto& entry : facility_entries()) table.insert(std::string(entry.name));
  std::set<std::string> called;
  for (const auto& text : posted) {
    const auto decoded = decode_message("main", text.get<std::string>());
    ASSERT_TRUE(decoded) << text;
    const CommandCall& call = decoded->call;
    EXPECT_TRUE(table.contains(call.name)) << call.name;
    EXPECT_TRUE(json::parse(call.args_json).is_object()) << call.args_json;
    called.insert(call.name);
  }
  // And every facility of the table has its method.
  EXPECT_EQ(called, table);
}

// What goes wrong in a page is posted to the shell with where it happened: uncaught errors, failed resources
// and unhandled rejections always, a rejected call once (not again as an unhandled rejection), console
// messages only in development, where each keeps going to the console too.
TEST_F(PageScripts, WhatThePageSaysIsPostedWithItsPlace) {
  const std::string console =
      "var seen = []; var console = { log: function (a) { seen.push(a); }, warn: function () {},"
      " error: function () {}, info: function () {}, debug: function () {} };";
  const std::string say =
      "function page() {"
      "  console.log('hello', 42, { a: 1 });"
      "  window.dispatchEvent({ type: 'error', target: window, message: 'ReferenceError: nope',"
      "    filename: 'wfcontent://localhost/wisp.js', lineno: 12, colno: 5 });"
      "  window.dispatchEvent({ type: 'error', target: { localName: 'img', src: "
      "'wfcontent://localhost/a.png' } });"
      "  window.dispatchEvent({ type: 'unhandledrejection', reason: 'plain' });"
      "  track(window.wispkins.invoke('content_okk'));"
      "}"
      "page();";
  // The log messages the shell got, as {level, text, source} objects.
  const std::string logged =
      "posted.filter(function (p) { return p.indexOf('\\nhost:page_log\\n') >= 0; })"
      ".map(function (p) { return JSON.parse(p.slice(p.lastIndexOf('\\n') + 1)); })";
  for (const bool development : {false, true}) {
    load(kShellPage, console, development);
    run(say);
    // The call is rejected by the host; the page's own promise still rejects, and its rejection is not
    // reported a second time.
    run("answers[answers.length - 1].resolve(JSON.stringify({ ok: false, error: 'Command content_okk not "
        "found' }));");
    run("window.dispatchEvent({ type: 'unhandledrejection', reason: 'Command content_okk not found' });");
    const json got = value(logged);
    std::vector<std::string> texts;
    for (const auto& entry : got) {
      texts.push_back(entry["level"].get<std::string>() + " " + entry["text"].get<std::string>());
    }
    std::vector<std::string> wanted = {"error Uncaught ReferenceError: nope",
                                       "error failed to load img wfcontent://localhost/a.png",
                                       "error Unhandled rejection: plain",
                                       "error invoke content_okk rejected: Command content_okk not found"};
    if (development) wanted.insert(wanted.begin(), "log hello 42 {\"a\":1}");
    EXPECT_EQ(texts, wanted) << "development " << development;
    const std::size_t error_at = development ? 1 : 0;
    ASSERT_GT(got.size(), error_at);
    EXPECT_EQ(got[error_at]["source"], "wfcontent://localhost/wisp.js:12:5");
    EXPECT_EQ(value("settled"), json::parse(R"([["rejected", "Command content_okk not found"]])"));
    // The console itself still shows the message.
    EXPECT_EQ(value("seen"), json::array({"hello"}));
  }
}

// The relay names the frame it runs in, and the shell answers only its own frames: run where a frame of
// another origin would have it, its calls are refused, whether or not the platform reports the frame too.
TEST_F(PageScripts, TheRelayNamesItsFrameAndTheShellAnswersOnlyItsOwnFrames) {
  test::FakeHost host;
  host.add_window("overlay-1");
  AppState state;
  const ShellSettings settings;
  const PageBridge bridge = page_bridge(host, state, settings);
  const json refused = {{"ok", false}, {"error", "the page bridge is not available to this page"}};
  struct Case {
    const char* href;             // the frame's address
    const char* reported_origin;  // what the platform says of the frame ("" where it does not say)
    bool answered;
  };
  const Case cases[] = {
      {"wfcontent://localhost/index.html", "", true},
      {"wfcontent://localhost/sub/frame.html?x=1", "", true},
      {"wfcontent://localhost/index.html", "wfcontent://localhost", true},
      {"builtin://app/index.html", "", true},
      {"https://evil.example/frame.html", "", false},
      {"https://evil.example/frame.html", "https://evil.example", false},
      {"wfcontent://localhost.evil.example/", "", false},
      {"wfcontent://localhost/index.html", "https://evil.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.href) + " / " + c.reported_origin);
    load(c.href);
    run("track(window.wispkins.invoke('get_window_config'));");
    const json posted = value("posted");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], std::string(c.href) + "\nget_window_config\n{}");
    std::optional<std::string> reply;
    bridge.message({"overlay-1", c.reported_origin, posted[0].get<std::string>()},
                   [&](std::string text) { reply = std::move(text); });
    host.drain();
    ASSERT_TRUE(reply);
    run("answers[0].resolve(" + json(*reply).dump() + ");");
    const json settled = value("settled");
    ASSERT_EQ(settled.size(), 1u);
    if (c.answered) {
      EXPECT_EQ(settled[0][0], "fulfilled");
      EXPECT_EQ(settled[0][1]["label"], "overlay-1");
    } else {
      EXPECT_EQ(settled[0], (json{"rejected", refused["error"]}));
    }
  }
}

// The top document says once that it listens, when its own scripts have run; a frame's document never does.
TEST_F(PageScripts, TheTopDocumentAnnouncesItselfOnceWhenItsScriptsHaveRun) {
  struct Case {
    const char* what;
    const char* before;
    int at_once;      // announcements as the interface is installed
    int when_parsed;  // and after DOMContentLoaded, twice
  };
  const Case cases[] = {
      {"a document being parsed", "", 0, 1},
      {"one already parsed", "document.readyState = 'interactive';", 1, 1},
      {"one completely loaded", "document.readyState = 'complete';", 1, 1},
      {"a frame's document", "window.top = {};", 0, 0},
  };
  const std::string count =
      "posted.filter(function (p) { return p === " + json(posted_text("host:page_ready\n{}")).dump() +
      "; }).length";
  for (const Case& c : cases) {
    load(kShellPage, c.before);
    EXPECT_EQ(value(count), c.at_once) << c.what;
    run("document.parsed(); document.parsed();");
    EXPECT_EQ(value(count), c.when_parsed) << c.what;
    EXPECT_EQ(value("posted.length"), c.when_parsed) << c.what << ": nothing else is sent";
  }
}

// The delivery script runs in the page: evaluated with a recording dispatcher, the batch arrives intact,
// whatever characters the payloads hold.
TEST(DeliveryScript, HandsTheBatchOverIntact) {
  const std::vector<PageEvent> batch = {
      {"main", "cursor", json::array({12.5, -100000, "main"}).dump()},
      {"main", "auth-callback", json("wispkins://cb?x=\"</script>\u2028\u2029'\\").dump()},
      {"", "we\"ird\nname", "null"},
  };
  JSCContext* context = test::new_js_context();
  JSCValue* setup =
      jsc_context_evaluate(context, "var got = []; function __wispkinsDeliver(t) { got.push(t); }", -1);
  g_object_unref(setup);
  const std::string script = delivery_script(batch, "main");
  JSCValue* ignored = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  g_object_unref(ignored);
  EXPECT_EQ(jsc_context_get_exception(context), nullptr);
  JSCValue* result = jsc_context_evaluate(context, "JSON.stringify(got)", -1);
  char* text = jsc_value_to_string(result);
  const json delivered = json::parse(text);
  g_free(text);
  g_object_unref(result);
  ASSERT_EQ(delivered.size(), 1u);  // one call per batch
  const json flat = json::parse(delivered[0].get<std::string>());
  ASSERT_EQ(flat.size(), 6u);
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(flat[2 * i], batch[i].name);
    EXPECT_EQ(flat[2 * i + 1], json::parse(batch[i].payload));
  }
  // A page without the dispatcher (another origin) is left alone: no exception.
  JSCContext* bare = test::new_js_context();
  JSCValue* value = jsc_context_evaluate(bare, script.c_str(), static_cast<gssize>(script.size()));
  EXPECT_EQ(jsc_context_get_exception(bare), nullptr);
  g_object_unref(value);
  g_object_unref(bare);
  g_object_unref(context);
}

}  // namespace
}  // namespace wispkins
