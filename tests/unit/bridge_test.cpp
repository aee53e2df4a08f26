// The page bridge on the in-memory host: its wire format, the one table of commands and host facilities, the
// capability and the opener scope, and what each facility answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <tuple>

#include "core/app_state.h"
#include "core/bridge/paths.h"
#include "core/bridge/protocol.h"
#include "core/bridge/table.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using test::FakeHost;
using test::FakeWindow;
using test::SentEvent;
namespace fs = std::filesystem;

// shell_origins lists the origins that may use the bridge, origin_patterns turns them into match
// patterns, and is_shell_origin checks one full address against the list. The vectors are compared
// whole, so their order counts as well as their contents.
TEST(BridgeProtocol, OnlyTheShellsOwnOriginsGetTheBridge) {
  const auto origins = shell_origins("wispkins-app://localhost/index.html");
  EXPECT_EQ(origins, (std::vector<std::string>{"wfcontent://localhost", "wispkins-app://localhost"}));
  EXPECT_EQ(origin_patterns(origins),
            (std::vector<std::string>{"wfcontent://localhost/*", "wispkins-app://localhost/*"}));
  const std::pair<const char*, bool> cases[] = {
      {"wfcontent://localhost/index.html", true},
      {"wfcontent://localhost", true},
      {"wfcontent://localhost?x=1", true},
      {"wispkins-app://localhost/index.html", true},
      {"wfcontent://localhost.evil.example/", false},
      {"wfcontent://localhost:8080/", false},
      {"wfcontent://other/index.html", false},
      {"http://localhost/index.html", false},
      {"https://example.com/?wfcontent://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_shell_origin(uri, origins), expected) << uri;
}

TEST(BridgeProtocol, MessagesSplitAtTheFirstAndLastLineFeedKeepingTheArgumentTextVerbatim) {
  // The first line feed ends the frame's address and the last one starts the arguments, so
  // whatever lies between them is the name. The window label is passed in beside the text and is
  // not read from it; a page therefore cannot state another window's label here.
  const auto decoded =
      decode_message("overlay-2", "wfcontent://localhost/index.html\nupdate_hit_region\n{\"x\":1,\"x\":2}");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->frame_url, "wfcontent://localhost/index.html");
  EXPECT_EQ(decoded->call.window_label, "overlay-2");
  EXPECT_EQ(decoded->call.name, "update_hit_region");
  EXPECT_EQ(decoded->call.args_json, R"({"x":1,"x":2})");  // duplicates stay for the strict reader

  // A name may hold anything; neither a URL nor JSON text holds a raw line feed.
  EXPECT_EQ(decode_message("main", "wfcontent://localhost/\nwe\nird\n{}"),
            Result<PageCall>(PageCall{"wfcontent://localhost/", {"main", "we\nird", "{}"}}));
  // Two line feeds are enough to be well formed even when all three parts are empty. Such a
  // message is stopped later, because an empty frame address does not pass is_shell_frame.
  EXPECT_EQ(decode_message("main", "\n\n"), Result<PageCall>(PageCall{"", {"main", "", ""}}));

  // Without the frame's address (the form before the relay named its frame) a message is malformed.
  for (const char* bad : {"", "recall", "recall\n{}", "\n", "[\"recall\",\"{}\"]"}) {
    // Each of these texts has fewer than two line feeds, so it cannot be cut into three parts.
    // "recall\n{}" has one, and the JSON array has none.
    EXPECT_EQ(decode_message("main", bad), Result<PageCall>(fail("malformed bridge message"))) << bad;
  }
}

// A call passes when the frame the relay names is the shell's, and where the platform reports the posting
// frame too, when that is the same origin: a foreign frame inside a shell page does not pass.
TEST(BridgeProtocol, TheCallingFrameDecidesWhetherTheBridgeAnswers) {
  const auto origins = shell_origins("wispkins-app://localhost/index.html");
  struct Case {
    const char* frame_url;        // what the relay names
    const char* reported_origin;  // what the platform says ("" where it does not say)
    bool passes;
  };
  // With an empty reported origin the relay's address decides alone. Otherwise the reported origin
  // must equal the origin of that address: being some shell origin is not enough, which is why a
  // wfcontent frame reported as wispkins-app fails. "://" is not empty, so it counts as a mismatch
  // and not as a platform that says nothing.
  const Case cases[] = {
      {"wfcontent://localhost/index.html", "", true},
      {"wfcontent://localhost/sub/frame.html?x#y", "", true},
      {"wispkins-app://localhost/index.html", "", true},
      {"wfcontent://localhost/index.html", "wfcontent://localhost", true},
      {"wispkins-app://localhost/index.html", "wispkins-app://localhost", true},
      // A foreign frame, whatever page is around it.
      {"https://evil.example/frame.html", "", false},
      {"https://evil.example/frame.html", "https://evil.example", false},
      {"http://127.0.0.1:8787/", "", false},
      {"about:blank", "", false},
      {"", "", false},
      {"wfcontent://localhost.evil.example/", "", false},
      {"wfcontent://localhost:8080/", "wfcontent://localhost:8080", false},
      // The relay's word against the platform's: they must agree.
      {"wfcontent://localhost/index.html", "https://evil.example", false},
      {"wfcontent://localhost/index.html", "wispkins-app://localhost", false},
      {"wfcontent://localhost/index.html", "wfcontent://localhost:1", false},
      {"wfcontent://localhost/index.html", "://", false},  // an opaque origin (a sandboxed frame)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_shell_frame(c.frame_url, c.reported_origin, origins), c.passes)
        << c.frame_url << " / " << c.reported_origin;
  }
}

TEST(BridgeProtocol, RepliesCarryValuesAndErrorTextsUnchanged) {
  // Replies are parsed before they are compared, so the order of keys and the spacing of the
  // encoded text are free to change.
  EXPECT_EQ(json::parse(encode_reply(json{{"label", "main"}, {"n", 1.5}})),
            (json{{"ok", true}, {"value", {{"label", "main"}, {"n", 1.5}}}}));
  // A null result keeps its "value" key, so a command with nothing to return still has the same
  // reply shape as one with a value.
  EXPECT_EQ(json::parse(encode_reply(json(nullptr))), (json{{"ok", true}, {"value", nullptr}}));
  // The text mixes backquotes, double quotes, a line feed and a non-ASCII letter. The encoder has
  // to escape what JSON requires and the page must still read back the identical message.
  const std::string message = "invalid args `on` for command `set_overlay_top`: \"quoted\"\n\u00e9";
  EXPECT_EQ(json::parse(encode_reply(fail(message))), (json{{"ok", false}, {"error", message}}));
  // A value that cannot be encoded still settles the call, as an error.
  const auto broken = json::parse(encode_reply(json(std::string("\xff\xfe"))));
  // The bytes ff fe are not valid UTF-8, so they cannot become a JSON string. Only the shape of
  // the error reply is fixed here, not its wording.
  EXPECT_EQ(broken["ok"], false);
  EXPECT_TRUE(broken["error"].is_string());
}

TEST(BridgeProtocol, TheMainWorldScriptNamesItsWindow) {
  // The label holds a double quote on purpose. It is written into the script as a string literal,
  // and without escaping the quote would end the literal early and break the script.
  const std::string script = main_world_script("overlay-\"2");
  EXPECT_NE(script.find("var LABEL = \"overlay-\\\"2\";"), std::string::npos);
  // The placeholder must be gone from the whole script, not just from the line that sets LABEL.
  EXPECT_EQ(script.find("__WISPKINS_LABEL__"), std::string::npos);
  // The handler name in the isolated script has to match the handler that page_bridge gives the
  // host, which is also "wispkins"; otherwise posted messages would reach nobody.
  EXPECT_NE(isolated_world_script().find("messageHandlers.wispkins"), std::string::npos);
}

// Which events of a batch a window gets: those for every window and those addressed to its label, in the
// order they were sent; nothing at all (no script) when none is for it.
TEST(BridgeProtocol, EachWindowGetsTheBroadcastsAndItsOwnEventsInOrder) {
  // An empty label addresses every window. The payload is JSON text already, so the delivery code
  // embeds it as a value and must not quote it again as a string.
  const PageEvent all{"", "reconfigure", "null"};
  const PageEvent to_main{"main", "incoming-home", "{\"state\":1}"};
  const PageEvent to_overlay{"overlay-1", "cursor", "[1,2,\"overlay-1\"]"};
  const PageEvent to_prefix{"overlay", "adopt", "{}"};  // a label is matched whole, never as a prefix
  // The want field holds indices into the batch. In the row "mixed, order kept", overlay-1 skips 0
  // (for main) and 3 (the label "overlay") and gets 1, 2, 4 and 5, with the repeated events kept
  // and not merged.
  const struct {
    const char* what;
    std::vector<PageEvent> batch;
    const char* label;
    std::vector<std::size_t> want;
  } cases[] = {
      {"a broadcast", {all}, "overlay-1", {0}},
      {"an event for this window", {to_overlay}, "overlay-1", {0}},
      {"an event for another window", {to_main}, "overlay-1", {}},
      {"a label that only starts the same", {to_prefix}, "overlay-1", {}},
      {"mixed, order kept",
       {to_main, all, to_overlay, to_prefix, to_overlay, all},
       "overlay-1",
       {1, 2, 4, 5}},
      {"mixed, for the other window", {to_main, all, to_overlay, to_main}, "main", {0, 1, 3}},
      {"nothing sent", {}, "main", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events_for(c.batch, c.label), c.want) << c.what;
    const std::string script = delivery_script(c.batch, c.label);
    // An empty script is the sign that there is nothing to run in this window, so it must come
    // back exactly when no index is expected.
    EXPECT_EQ(script.empty(), c.want.empty()) << c.what;
    if (script.empty()) continue;
    // The script carries exactly those events, names and payloads, in that order.
    const std::string call = "__wispkinsDeliver(";
    // The last occurrence of the name is taken as the actual call. The literal then runs to one
    // character before the end of the script, so this test relies on the script ending with the
    // closing parenthesis and nothing after it.
    const std::size_t at = script.rfind(call);
    ASSERT_NE(at, std::string::npos) << c.what;
    const std::string literal = script.substr(at + call.size(), script.size() - at - call.size() - 1);
    // The expected array is flat, with names and payloads alternating. For the row with indices 0,
    // 1 and 3 it holds six elements: name, payload, name, payload, name, payload.
    json want = json::array();
    for (const std::size_t i : c.want) {
      want.push_back(c.batch[i].name);
      want.push_back(json::parse(c.batch[i].payload));
    }
    // Two parses are needed because the call takes one string argument that itself holds JSON. The
    // outer parse undoes the string literal, the inner one reads the array.
    EXPECT_EQ(json::parse(json::parse(literal).get<std::string>()), want) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------------------

class Bridge : public ::testing::Test {
 protected:
  // Both windows inside the capability start always on top, so a test can tell a call that
  // switched it off from one that was refused or went to the wrong window.
  Bridge() {
    host.add_window("main").always_on_top = true;
    host.add_window("overlay-1").always_on_top = true;
    host.add_window("settings");  // a window the capability does not name
  }

  // Runs one call through dispatch_command, as a message from the given window would, and returns
  // its answer. Exactly one reply is demanded for each call, so every test built on this helper
  // also checks that no command answers twice or stays silent.
  Result<json> call(const std::string& name, const std::string& args = "{}",
                    const std::string& label = "main") {
    int replies = 0;
    // The answer starts as an error, so a command that never replies cannot be mistaken for one
    // that succeeded with null.
    Result<json> answer = fail("no answer");
    dispatch_command(host, state, settings, {label, name, args}, [&](Result<json> r) {
      ++replies;
      answer = std::move(r);
    });
    // Queued work has to finish before the function returns, since the reply callback refers to
    // the local variables above.
    host.drain();
    EXPECT_EQ(replies, 1) << name << " " << args;
    return answer;
  }

  FakeHost host;
  AppState state;
  ShellSettings settings{.publisher_key_hex = std::string(64, '0')};
};

TEST_F(Bridge, TheTableHoldsTheSixteenCommandsForEveryoneAndTheFacilitiesBehindTheCapability) {
  const std::set<std::string_view> commands = {"recall",
                                               "send_home",
                                               "cross_drag",
                                               "content_ok",
                                               "get_versions",
                                               "open_external",
                                               "apply_content",
                                               "end_cross_drag",
                                               "set_overlay_top",
                                               "download_content",
                                               "update_hit_region",
                                               "set_hide_shortcut",
                                               "get_window_config",
                                               "start_auth_server",
                                               "update_hit_regions",
                                               "drag_move"};
  // The set is shared by both loops, so a failed insert reveals a name repeated within one table
  // and also a facility that reuses a command's name.
  std::set<std::string_view> seen;
  for (const auto& entry : command_entries()) {
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
    EXPECT_EQ(entry.access, Access::Everyone) << entry.name;
    // download_content is the one command that runs on a worker; the rest run on the main thread.
    // A command moved between the two has to be changed here as well.
    EXPECT_EQ(entry.runs, entry.name == "download_content" ? Runs::Worker : Runs::Main) << entry.name;
  }
  // This comparison must come before the next loop, which adds the facility names to the same set.
  EXPECT_EQ(seen, commands);
  for (const auto& entry : facility_entries()) {
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
    // The prefix keeps facility names apart from the shell's commands, so that neither table can
    // shadow an entry of the other.
    EXPECT_TRUE(entry.name.starts_with("host:")) << entry.name;
    EXPECT_EQ(entry.access, Access::Capability) << entry.name;
  }
}

TEST_F(Bridge, TheCapabilityNamesMainAndOverlays) {
  // "main" must match exactly and with the same case, while overlays match by the prefix
  // "overlay-". The bare prefix passes too, but "overlay" without its hyphen does not.
  const std::pair<const char*, bool> labels[] = {{"main", true},     {"overlay-1", true}, {"overlay-3", true},
                                                 {"overlay-", true}, {"overlay", false},  {"mainx", false},
                                                 {"Main", false},    {"settings", false}, {"", false}};
  for (const auto& [label, expected] : labels) EXPECT_EQ(capability_allows(label), expected) << label;
}

TEST_F(Bridge, EveryFacilityIsRefusedToAWindowOutsideTheCapabilityBeforeItsArgumentsAreRead) {
  for (const auto& entry : facility_entries()) {
    const std::string name(entry.name);
    // The arguments are not even JSON. Getting the capability error and not a decoding error shows
    // that the window is checked first, so a refused window learns nothing about what a facility
    // expects.
    EXPECT_EQ(call(name, "not json", "settings"),
              Result<json>(fail(name + " is not allowed for window settings")));
  }
  // The loop has tried every facility, including close, emit and open_url, so these four checks
  // show that a refusal leaves no effect on the host.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(host.opened_urls.empty());
  EXPECT_EQ(host.exit_requested(), std::nullopt);
  // The shell's own commands stay open to it.
  auto config = call("get_window_config", "{}", "settings");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ((*config)["label"], "settings");
}

TEST_F(Bridge, AnOverlayMaySwitchItsOwnPassThroughAndAlwaysOnTop) {
  EXPECT_EQ(call("host:set_ignore_cursor_events", R"({"on": true})", "overlay-1"),
            Result<json>(json(nullptr)));
  EXPECT_EQ(call("host:set_always_on_top", R"({"on": false})", "overlay-1"), Result<json>(json(nullptr)));
  EXPECT_EQ(call("host:set_visible_on_all_workspaces", R"({"on": true})", "overlay-1"),
            Result<json>(json(nullptr)));
  EXPECT_EQ(host.windows["overlay-1"].ignoring, std::optional<bool>(true));
  // The fixture switched this on, so false can only come from the call above.
  EXPECT_FALSE(host.windows["overlay-1"].always_on_top);
  EXPECT_TRUE(host.windows["overlay-1"].all_workspaces);
  EXPECT_TRUE(host.windows["main"].always_on_top);  // only the caller's own window
}

// The page-side interface reports the caller's own window as listening for "cursor" or not.
TEST_F(Bridge, ListeningForTheCursorIsRecordedForTheCallersWindow) {
  // The set in AppState holds window labels. After this call it is {overlay-1}; then main joins,
  // overlay-1 leaves, and {main} remains.
  EXPECT_EQ(call("host:listen_cursor", R"({"on": true})", "overlay-1"), Result<json>(json(nullptr)));
  EXPECT_EQ(state.cursor_listeners.copy(), std::set<std::string>{"overlay-1"});
  EXPECT_EQ(call("host:listen_cursor", R"({"on": true})"), Result<json>(json(nullptr)));
  EXPECT_EQ(call("host:listen_cursor", R"({"on": false})", "overlay-1"), Result<json>(json(nullptr)));
  // Switching off a window that is no longer listed is not an error, so a page may report the same
  // state twice.
  EXPECT_EQ(call("host:listen_cursor", R"({"on": false})", "overlay-1"), Result<json>(json(nullptr)));
  EXPECT_EQ(state.cursor_listeners.copy(), std::set<std::string>{"main"});
  EXPECT_EQ(
      call("host:listen_cursor", R"({"on": "no"})"),
      Result<json>(fail("invalid args `on` for command `host:listen_cursor`: invalid type: string \"no\", "
                        "expected a boolean")));
  // The wrongly typed argument is refused before the set is touched, so main stays listed.
  EXPECT_EQ(state.cursor_listeners.copy(), std::set<std::string>{"main"});
  // Listening is recorded in the shared state only; the host is not called for it.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(Bridge, TheOpenerFacilityOpensOnlyWebMailAndPhoneLinks) {
  // Each address is paired with the form the host is asked to open, or with null when it must be
  // refused. The opened form is the normalized one: a space becomes "%20" and a bare host gains a
  // "/". The httpx row guards against testing the scheme by prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"http://example.com", "http://example.com/"},
      {"mailto:help@example.com", "mailto:help@example.com"},
      {"tel:+1-555-0100", "tel:+1-555-0100"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"wfcontent://localhost/", nullptr},
      {"ftp://example.com/", nullptr},
      {"httpx://example.com", nullptr},
  };
  for (const auto& [url, opened] : cases) {
    // The whole list is compared for each row, so what the previous row opened has to be cleared
    // first.
    host.opened_urls.clear();
    auto answer = call("host:open_url", json{{"url", url}}.dump());
    if (opened) {
      EXPECT_EQ(answer, Result<json>(json(nullptr))) << url;
      EXPECT_EQ(host.opened_urls, std::vector<std::string>{opened}) << url;
    } else {
      ASSERT_FALSE(answer) << url;
      // The refusal quotes the address exactly as the page gave it, before normalizing. Only the
      // start of the message is compared.
      EXPECT_TRUE(answer.error().starts_with("refusing to open \"" + std::string(url) + "\""))
          << answer.error();
      EXPECT_TRUE(host.opened_urls.empty()) << url;
    }
  }
}

TEST_F(Bridge, FacilityArgumentsAreDecodedLikeCommandArguments) {
  const std::string pre = "invalid args ";
  // Each row pairs a facility and its arguments with the full error text. A wrong type and a
  // missing key are told apart: {"on": null} is an invalid type, while {"off": true} lacks the
  // key. No conversion takes place, so the integer 1 is not true. Values of the right type but
  // without meaning, such as an unknown directory or an empty label, get a message without the
  // "invalid args" prefix.
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"host:set_always_on_top", R"({"on": "yes"})"},
       pre + "`on` for command `host:set_always_on_top`: invalid type: string \"yes\", expected a boolean"},
      {{"host:set_ignore_cursor_events", "{}"},
       pre +
           "`on` for command `host:set_ignore_cursor_events`: command host:set_ignore_cursor_events missing "
           "required key on"},
      {{"host:emit", R"({"payload": 1})"},
       pre + "`event` for command `host:emit`: command host:emit missing required key event"},
      {{"host:emit_to", R"({"label": 3, "event": "x"})"},
       pre + "`label` for command `host:emit_to`: invalid type: integer `3`, expected a string"},
      {{"host:open_url", R"({"url": null})"},
       pre + "`url` for command `host:open_url`: invalid type: null, expected a string"},
      {{"host:path_join", R"({"parts": "a/b"})"},
       pre + "`parts` for command `host:path_join`: invalid type: string \"a/b\", expected a sequence"},
      {{"host:path_join", R"({"parts": ["a", 1]})"},
       pre + "`parts` for command `host:path_join`: invalid type: integer `1`, expected a string"},
      {{"host:path_basename", R"({"path": "a.txt", "ext": false})"},
       pre + "`ext` for command `host:path_basename`: invalid type: boolean `false`, expected a string"},
      {{"host:reveal_path", "{}"},
       pre + "`path` for command `host:reveal_path`: command host:reveal_path missing required key path"},
      {{"host:resolve_directory", R"({"directory": "nowhere"})"},
       "unknown directory \"nowhere\" (known: home, desktop, documents, downloads, pictures, music, videos, "
       "temp, "
       "appData, appCache, appConfig, appLog)"},
      {{"host:emit_to", R"({"label": "", "event": "x"})"}, "an event target needs a label"},
      {{"host:set_start_at_login", R"({"on": 1})"},
       pre + "`on` for command `host:set_start_at_login`: invalid type: integer `1`, expected a boolean"},
      {{"host:set_start_at_login", R"({"on": null})"},
       pre + "`on` for command `host:set_start_at_login`: invalid type: null, expected a boolean"},
      {{"host:set_start_at_login", R"({"off": true})"},
       pre + "`on` for command `host:set_start_at_login`: command host:set_start_at_login missing required "
             "key on"},
      {{"host:nonsense", "{}"}, "Command host:nonsense not found"},
  };
  for (const auto& [call_case, error] : cases) {
    EXPECT_EQ(call(call_case.first, call_case.second), Result<json>(fail(error))) << call_case.first;
  }
  // No row may have acted before its arguments were found wrong, so the host must still be exactly
  // as the fixture left it.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(host.sent().empty());
  EXPECT_TRUE(host.windows["main"].always_on_top);
  EXPECT_FALSE(host.login_item);
}

TEST_F(Bridge, ArgumentsNestedBeyondTheLimitAreRefusedAndDeepOnesWithinItArePassedOn) {
  // Builds an arguments object whose payload is that many arrays inside each other; a depth of 2
  // gives {"payload": [[]]}.
  const auto payload = [](std::size_t depth) {
    return R"({"payload": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // With 100000 levels, a reader that recursed once per level without a limit could exhaust the
  // stack, so the depth has to be refused while reading.
  EXPECT_EQ(call("send_home", payload(100000)),
            Result<json>(
                fail("invalid args `payload` for command `send_home`: JSON nested deeper than 512 levels")));
  std::string objects = R"({"event": "e", "payload": )";
  for (int i = 0; i < 100000; ++i) objects += R"({"a": )";
  // One closing brace more than the loop opened, because the arguments object itself has to be
  // closed too. The error names `event` although the depth lies under `payload`: the text is
  // refused as a whole, not argument by argument.
  EXPECT_EQ(
      call("host:emit", objects + "1" + std::string(100001, '}')),
      Result<json>(fail("invalid args `event` for command `host:emit`: JSON nested deeper than 512 levels")));
  EXPECT_TRUE(host.sent().empty());
  // The arguments object is one level, so a payload may be one level less deep than the limit.
  ASSERT_EQ(call("send_home", payload(kMaxJsonDepth - 1)), Result<json>(json(nullptr)));
  ASSERT_EQ(host.sent().size(), 1u);
  // The payload arrives under "state" in the event that send_home emits. Comparing the printed
  // text shows that no level was lost on the way.
  EXPECT_EQ(host.sent()[0].payload["state"].dump(),
            std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']'));
}

TEST_F(Bridge, StartAtLoginIsOffUntilThePageSwitchesItAndReadsBackWhatTheSystemKeeps) {
  EXPECT_EQ(call("host:start_at_login"), Result<json>(json(false)));
  // The setting belongs to the application and not to a window: the overlay repeats and then
  // undoes what main switched on, and main then switches off what is already off.
  const std::tuple<const char*, const char*, bool> steps[] = {
      {"main", R"({"on": true})", true},
      {"overlay-1", R"({"on": true})", true},  // switching on twice keeps it on
      {"overlay-1", R"({"on": false})", false},
      {"main", R"({"on": false})", false},
  };
  for (const auto& [label, args, expected] : steps) {
    EXPECT_EQ(call("host:set_start_at_login", args, label), Result<json>(json(nullptr)))
        << label << " " << args;
    // The fake's own flag is checked as well as the answer read back, so a facility that merely
    // remembered the last request would not pass.
    EXPECT_EQ(host.login_item, expected) << args;
    EXPECT_EQ(call("host:start_at_login", "{}", label), Result<json>(json(expected))) << args;
  }

  // The system's refusal reaches the page unchanged and changes nothing.
  host.login_item = true;
  host.login_item_error = "cannot create /home/u/.config/autostart: Permission denied";
  EXPECT_EQ(call("host:set_start_at_login", R"({"on": false})"), Result<json>(fail(*host.login_item_error)));
  // The same error is returned for reading, so the page is not told a value that the system could
  // not confirm.
  EXPECT_EQ(call("host:start_at_login"), Result<json>(fail(*host.login_item_error)));
  // The page asked for off, and the failed request must leave the setting on.
  EXPECT_TRUE(host.login_item);
}

TEST_F(Bridge, ReadOnlyFacilitiesAnswerFromTheHost) {
  FakeWindow& main = host.windows["main"];
  main.x = 10, main.y = 20, main.w = 1280, main.h = 800, main.scale = 2.0;
  // The web view sits 30 below the window's top edge. The window is at y 20, so the inner position
  // is 20 + 30 = 50, and the inner height is 770 where the outer one is 800. host:webview_position
  // stays relative to the window and answers 0, 30.
  main.webview = {0, 30, 1280, 770};
  main.title = "Wispkins";
  main.state.focused = true;
  main.state.visible = true;
  host.theme = "dark";
  host.bundle = "app";
  host.display_list = {{0, 0, 1280, 800, 2.0}, {1280, 0, 1024, 768, 1.0}};
  host.display_name_list = {"DUMMY0", "DUMMY1"};
  // The primary display is deliberately the second one, so answering with the first of the list
  // would be noticed. The expected answer carries the name DUMMY1, which is kept in a separate
  // list, so display and name have to be matched up.
  host.primary = host.display_list[1];
  host.pointer = PhysicalPoint{5, 6};
  host.user_directories[UserDirectory::AppData] = "/home/u/.local/share/app";
  state.deep_link.set(std::vector<std::string>{"wispkins://a", "wispkins://b"});

  const json monitor0 = json::parse(
      R"({"name": "DUMMY0", "position": {"x": 0, "y": 0}, "size": {"width": 1280, "height": 800}, "scaleFactor": 2.0})");
  const json monitor1 = json::parse(
      R"({"name": "DUMMY1", "position": {"x": 1280, "y": 0}, "size": {"width": 1024, "height": 768}, "scaleFactor": 1.0})");
  // The path rows show that joining also normalizes: "/a", "b/", "../c" and "" give "/a/b/../c",
  // which becomes "/a/c", and the empty part adds nothing. In "file.tar.gz" only the last
  // extension, ".gz", is returned.
  const std::pair<std::pair<const char*, const char*>, json> cases[] = {
      {{"host:app_name", "{}"}, "Wispkins"},
      {{"host:app_version", "{}"}, "0.2.0"},
      {{"host:host_version", "{}"}, "fake 1.0"},
      {{"host:bundle_type", "{}"}, "app"},
      {{"host:supports_multiple_windows", "{}"}, true},
      {{"host:resolve_directory", R"({"directory": "appData"})"}, "/home/u/.local/share/app"},
      {{"host:path_join", R"({"parts": ["/a", "b/", "../c", ""]})"}, "/a/c"},
      {{"host:path_normalize", R"({"path": "a//./b/.."})"}, "a"},
      {{"host:path_basename", R"({"path": "/x/file.txt", "ext": ".txt"})"}, "file"},
      {{"host:path_dirname", R"({"path": "/x/file.txt"})"}, "/x"},
      {{"host:path_extname", R"({"path": "/x/file.tar.gz"})"}, ".gz"},
      {{"host:path_is_absolute", R"({"path": "x/y"})"}, false},
      {{"host:webviews", "{}"}, json::array({"main", "overlay-1", "settings"})},
      {{"host:webview_position", "{}"}, json::parse(R"({"x": 0, "y": 30})")},
      {{"host:webview_size", "{}"}, json::parse(R"({"width": 1280, "height": 770})")},
      {{"host:title", "{}"}, "Wispkins"},
      {{"host:theme", "{}"}, "dark"},
      {{"host:window_state", "{}"},
       json::parse(R"({"maximized": false, "minimized": false, "fullscreen": false, "focused": true,
                       "visible": true, "decorated": false, "resizable": false, "alwaysOnTop": true})")},
      {{"host:outer_position", "{}"}, json::parse(R"({"x": 10, "y": 20})")},
      {{"host:inner_position", "{}"}, json::parse(R"({"x": 10, "y": 50})")},
      {{"host:outer_size", "{}"}, json::parse(R"({"width": 1280, "height": 800})")},
      {{"host:inner_size", "{}"}, json::parse(R"({"width": 1280, "height": 770})")},
      {{"host:scale_factor", "{}"}, 2.0},
      {{"host:monitors", "{}"}, json::array({monitor0, monitor1})},
      {{"host:primary_monitor", "{}"}, monitor1},
      {{"host:cursor_position", "{}"}, json::parse(R"({"x": 5, "y": 6})")},
      {{"host:windows", "{}"}, json::array({"main", "overlay-1", "settings"})},
      {{"host:current_deep_link", "{}"}, json::array({"wispkins://a", "wispkins://b"})},
  };
  for (const auto& [c, expected] : cases) {
    auto answer = call(c.first, c.second);
    // The answer is dereferenced on the next line, so a failed call has to end the test here.
    ASSERT_TRUE(answer) << c.first << ": " << answer.error();
    EXPECT_EQ(*answer, expected) << c.first;
  }
  EXPECT_EQ(call("host:app_identifier"), Result<json>(json(std::string(config::kAppId))));
  EXPECT_TRUE(host.calls.empty()) << "queries change nothing";
}

TEST_F(Bridge, QueriesWithNothingToTellAnswerNullAndHostErrorsPassThrough) {
  // A fact that is simply absent is answered with null, while a host that fails to find something
  // out gives an error. Pages can rely on that difference.
  host.primary.reset();
  EXPECT_EQ(call("host:primary_monitor"), Result<json>(json(nullptr)));
  EXPECT_EQ(call("host:theme"), Result<json>(json(nullptr)));
  EXPECT_EQ(call("host:bundle_type"), Result<json>(json(nullptr)));
  EXPECT_EQ(call("host:current_deep_link"), Result<json>(json(nullptr)));
  // "home" is a directory name the facility knows, so the request reaches the host, and the error
  // is the host's own. An unknown name would be turned down earlier with the list of known ones.
  EXPECT_EQ(call("host:resolve_directory", R"({"directory": "home"})"), Result<json>(fail("unknown path")));
  host.pointer.reset();
  EXPECT_FALSE(call("host:cursor_position"));
  host.windows["main"].position_fails = true;
  EXPECT_FALSE(call("host:outer_position"));

  // What a platform cannot do is answered with its error text.
  host.unsupported = "not available on this platform";
  for (const char* name : {"host:toggle_maximize", "host:start_dragging", "host:toggle_devtools"}) {
    EXPECT_EQ(call(name), Result<json>(fail("not available on this platform"))) << name;
  }
}

TEST_F(Bridge, WindowOperationsActOnTheCallersWindow) {
  EXPECT_EQ(call("host:toggle_maximize", "{}", "overlay-1"), Result<json>(json(nullptr)));
  EXPECT_TRUE(host.windows["overlay-1"].maximized);
  EXPECT_EQ(call("host:start_dragging", "{}", "overlay-1"), Result<json>(json(nullptr)));
  EXPECT_EQ(host.windows["overlay-1"].drags_started, 1);
  EXPECT_EQ(call("host:toggle_devtools", "{}", "overlay-1"), Result<json>(json(nullptr)));
  EXPECT_TRUE(host.windows["overlay-1"].devtools_open);
  // The calls came from overlay-1, so main must show no trace of them. Facilities that act on a
  // window take no label argument; the caller's label decides.
  EXPECT_FALSE(host.windows["main"].maximized || host.windows["main"].devtools_open);
  EXPECT_EQ(host.windows["main"].drags_started, 0);

  EXPECT_EQ(call("host:emit_to", R"({"label": "main", "event": "ping"})", "overlay-1"),
            Result<json>(json(nullptr)));
  EXPECT_EQ(call("host:emit", R"({"event": "all", "payload": {"a": 1}})", "overlay-1"),
            Result<json>(json(nullptr)));
  // The first call gave no payload, and null is sent in its place. The fake records a broadcast
  // under the label "*".
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"main", "ping", nullptr}, {"*", "all", json{{"a", 1}}}}));
}

TEST_F(Bridge, ClosingItsWindowIsACloseRequestThatEndsTheRun) {
  EXPECT_EQ(call("host:close", "{}", "overlay-1"), Result<json>(json(nullptr)));
  // Closing one overlay is enough to request the end of the run with exit code 0, even though main
  // and settings are still open.
  EXPECT_EQ(host.closed, std::vector<std::string>{"overlay-1"});
  EXPECT_EQ(host.exit_requested(), std::optional<int>(0));
}

TEST_F(Bridge, RevealShowsOnlyAnExistingFileGivenByAbsolutePath) {
  // The process id in the name keeps test runs at the same time from sharing, and then deleting,
  // one directory.
  const fs::path dir = fs::temp_directory_path() / ("wispkins-reveal-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "note.txt";
  // The temporary stream is destroyed at the end of this statement, which closes the file, so it
  // exists in full before it is revealed.
  std::ofstream(file) << "x";

  EXPECT_EQ(call("host:reveal_path", json{{"path", file.string()}}.dump()), Result<json>(json(nullptr)));
  EXPECT_EQ(host.revealed_paths, std::vector<fs::path>{file});
  // A relative path is refused for being relative, whether or not such a file exists, since its
  // meaning would depend on the working directory.
  EXPECT_EQ(call("host:reveal_path", R"({"path": "note.txt"})"),
            Result<json>(fail("cannot reveal \"note.txt\": the path must be absolute")));
  const std::string missing = (dir / "gone.txt").string();
  EXPECT_EQ(call("host:reveal_path", json{{"path", missing}}.dump()),
            Result<json>(fail("cannot reveal \"" + missing + "\": there is no such file")));
  // Still one entry: neither refused path was handed to the host.
  EXPECT_EQ(host.revealed_paths.size(), 1u);
  fs::remove_all(dir);
}

TEST_F(Bridge, PageMessagesAreCheckedDecodedDispatchedAndAnsweredAsText) {
  // This test goes through the whole path a page message takes: the text is decoded, the calling
  // frame is checked, the command is dispatched and the result is encoded as text. The fixture's
  // call helper skips all but the dispatch.
  const PageBridge bridge = page_bridge(host, state, settings);
  EXPECT_EQ(bridge.world, "wispkins");
  EXPECT_EQ(bridge.handler, "wispkins");
  EXPECT_EQ(bridge.origin_patterns, (std::vector<std::string>{"wfcontent://localhost/*", "builtin://app/*"}));
  EXPECT_NE(bridge.main_script("overlay-1").find("\"overlay-1\""), std::string::npos);

  auto send = [&](const std::string& reported_origin, const std::string& text) {
    std::vector<json> replies;
    bridge.message({"main", reported_origin, text},
                   [&](std::string reply) { replies.push_back(json::parse(reply)); });
    host.drain();
    EXPECT_EQ(replies.size(), 1u) << text;
    // EXPECT_EQ does not stop the test, so an empty list must not be indexed here.
    return replies.empty() ? json() : replies[0];
  };
  const json config = {
      {"ok", true},
      {"value",
       {{"label", "main"}, {"isHome", true}, {"neighbors", {{"left", nullptr}, {"right", nullptr}}}}}};
  const json refused = {{"ok", false}, {"error", "the page bridge is not available to this page"}};
  EXPECT_EQ(send("", "wfcontent://localhost/index.html\nget_window_config\n{}"), config);
  EXPECT_EQ(send("wfcontent://localhost", "wfcontent://localhost/index.html\nget_window_config\n{}"), config);
  // The error about the argument shows that this frame passed the origin check and that its call
  // reached the command's decoder.
  EXPECT_EQ(send("", "builtin://app/index.html\nset_overlay_top\n{\"on\":\"true\"}"),
            (json{{"ok", false},
                  {"error",
                   "invalid args `on` for command `set_overlay_top`: invalid type: string \"true\", "
                   "expected a boolean"}}));
  // Three ways to be refused: a foreign frame with no platform report, a foreign frame that the
  // platform confirms, and a frame that names a shell address while the platform reports another
  // origin. They get the same text, so the page cannot tell which check failed.
  EXPECT_EQ(send("", "https://example.com/\nrecall\n{}"), refused);
  EXPECT_EQ(send("https://example.com", "https://example.com/\nrecall\n{}"), refused);
  EXPECT_EQ(send("https://example.com", "wfcontent://localhost/index.html\nrecall\n{}"), refused);
  EXPECT_EQ(send("", "wfcontent://localhost/\nrecall"),
            (json{{"ok", false}, {"error", "malformed bridge message"}}));
  EXPECT_EQ(send("", "recall\n{}"), (json{{"ok", false}, {"error", "malformed bridge message"}}));
  // The recall messages above were refused or malformed, so none of them may have sent an event.
  EXPECT_TRUE(host.sent().empty());
}

// Whatever goes wrong on the way, the host gets one answer and nothing thrown: a throwing reply is called
// once, and a dispatch that throws (here the worker pool) is answered with the exception's text.
TEST_F(Bridge, AMessageIsAnsweredExactlyOnceAndNeverThrows) {
  const PageBridge bridge = page_bridge(host, state, settings);
  // The three texts take three different ways to an answer: a command that succeeds, a frame that
  // is refused and a message that cannot be decoded.
  for (const char* text :
       {"wfcontent://localhost/\nget_window_config\n{}", "https://example.com/\nrecall\n{}", "recall"}) {
    int calls = 0;
    EXPECT_NO_THROW(bridge.message({"main", "", text}, [&](std::string) {
      ++calls;
      throw std::runtime_error("the page went away");
    })) << text;
    // The count goes up before the throw. If the bridge treated a throwing reply as a failed
    // command and answered again with an error, this would be 2.
    EXPECT_EQ(calls, 1) << text;
  }

  // download_content is the command that runs on a worker, so the throw from run_async comes out
  // of the dispatch itself, before the command has started.
  struct ThrowingPool : FakeHost {
    void run_async(std::function<void()>) override { throw std::runtime_error("no worker"); }
  } pool;
  const PageBridge on_pool = page_bridge(pool, state, settings);
  std::vector<std::string> replies;
  EXPECT_NO_THROW(on_pool.message({"main", "", "wfcontent://localhost/\ndownload_content\n{}"},
                                  [&](std::string reply) { replies.push_back(std::move(reply)); }));
  ASSERT_EQ(replies.size(), 1u);
  // The page gets the exception's text as an ordinary error reply, so its call is settled and does
  // not wait forever.
  EXPECT_EQ(json::parse(replies[0]), (json{{"ok", false}, {"error", "no worker"}}));
}

// The page-side interface announces the top document once its scripts have run; the shell's table hands that
// to the host, which then gives the window what it held.
TEST_F(Bridge, ThePagesAnnouncementReleasesWhatWasHeldForItsOwnWindow) {
  host.emit_to("main", "ui-settings", nullptr);
  host.emit_to("overlay-1", "recall", nullptr);
  // Delivery is attempted before any page has announced itself, so both events have to stay held
  // and not be sent into a page that cannot receive them yet.
  host.deliver_events();
  EXPECT_TRUE(host.delivered("main").empty());
  EXPECT_EQ(call(std::string(kPageReadyCall), "{}", "main"), Result<json>(json(nullptr)));
  // No further deliver_events call is made: the announcement alone releases the event.
  ASSERT_EQ(host.delivered("main").size(), 1u);
  EXPECT_EQ(host.delivered("main")[0].name, "ui-settings");
  // The announcement counts for its caller's window only, so what is held for overlay-1 stays
  // held.
  EXPECT_TRUE(host.delivered("overlay-1").empty());
}

TEST_F(Bridge, AnAnnouncementFromAFrameInsideThePageDoesNotCount) {
  const PageBridge bridge = page_bridge(host, state, settings);
  host.emit_to("main", "ui-settings", nullptr);
  // Sends the same announcement from an accepted shell address each time, so the top_document flag
  // is the only thing that can change the answer.
  auto announce = [&](bool top_document) {
    std::vector<json> replies;
    PageMessage message{"main", "",
                        "wfcontent://localhost/index.html\n" + std::string(kPageReadyCall) + "\n{}"};
    message.top_document = top_document;
    bridge.message(message, [&](std::string reply) { replies.push_back(json::parse(reply)); });
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? json() : replies[0];
  };
  EXPECT_EQ(announce(false),
            (json{{"ok", false}, {"error", "only the top document announces its window's page"}}));
  // Delivery is attempted again to show that the refused announcement did not mark the window as
  // ready.
  host.deliver_events();
  EXPECT_TRUE(host.delivered("main").empty());
  EXPECT_EQ(announce(true), (json{{"ok", true}, {"value", nullptr}}));
  // The refusal did not lose the held event; the top document's own announcement still releases
  // it.
  EXPECT_EQ(host.delivered("main").size(), 1u);
}

TEST_F(Bridge, AWorkerThatNeverRunsStillSettlesTheCall) {
  // Declared outside the inner block because the reply arrives while the host is being destroyed,
  // and the callback writes into this vector.
  std::vector<Result<json>> answers;
  {
    FakeHost dropping;
    dispatch_command(dropping, state, settings, {"main", "download_content", "{}"},
                     [&](Result<json> r) { answers.push_back(std::move(r)); });
    // The command was queued for a worker and the host is not drained, so there is no answer yet.
    EXPECT_TRUE(answers.empty());
  }  // the host goes away with the task unrun
  // Destroying the host drops the queued task, and dropping it must settle the call with an error.
  // Without that, the page would wait for a reply that can no longer come.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Result<json>(fail("the command ended without an answer")));
}

TEST(BridgePaths, TextOperations) {
  // "a/./b/../c" loses the "." and the pair "b/..", leaving "a/c". A ".." with nothing before it
  // to cancel is kept in a relative path, so "a/../.." gives "..", but is dropped at the root, so
  // "/.." gives "/". A trailing slash is kept, and an empty result is written as ".".
  const std::pair<const char*, const char*> normalized[] = {
      {"", "."},        {".", "."},       {"/", "/"},        {"//a//b", "/a/b"}, {"a/./b/../c", "a/c"},
      {"a/b/", "a/b/"}, {"../a", "../a"}, {"a/../..", ".."}, {"/..", "/"},       {"/a/../../b", "/b"},
      {"a/..", "."},
  };
  for (const auto& [in, out] : normalized) EXPECT_EQ(paths::normalize(in), out) << in;
  EXPECT_EQ(paths::join({}), ".");
  // An empty part is skipped, so it does not turn into a doubled slash or an absolute path.
  EXPECT_EQ(paths::join({"a", "", "b"}), "a/b");
  EXPECT_EQ(paths::join({"/", "x"}), "/x");

  // A trailing slash is ignored, so "/a/b/" names "b". The root and the empty path have no last
  // part and give an empty text.
  const std::pair<const char*, const char*> names[] = {
      {"/a/b.txt", "b.txt"}, {"/a/b/", "b"}, {"b", "b"}, {"/", ""}, {"", ""}};
  for (const auto& [in, out] : names) EXPECT_EQ(paths::basename(in), out) << in;
  EXPECT_EQ(paths::basename("/a/.txt", ".txt"), ".txt");  // nothing would be left
  // An extension that does not match leaves the name as it is.
  EXPECT_EQ(paths::basename("/a/b.txt", ".md"), "b.txt");

  // The parent of "/a" is the root and the root is its own parent, while a relative path with a
  // single part answers ".". A run of slashes counts as one, so "a//b" gives "a" and not "a/".
  const std::pair<const char*, const char*> dirs[] = {
      {"/a/b.txt", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"a", "."}, {"", "."}, {"a//b", "a"}};
  for (const auto& [in, out] : dirs) EXPECT_EQ(paths::dirname(in), out) << in;

  // Only a dot inside the last part counts, so the one in "/x.y/z" is ignored. A leading dot marks
  // a hidden file and not an extension, and a dot at the end gives "." alone.
  const std::pair<const char*, const char*> extensions[] = {
      {"a.txt", ".txt"}, {"a.tar.gz", ".gz"}, {".bashrc", ""}, {"a.", "."},
      {"a", ""},         {"/x.y/z", ""},      {"..", ""}};
  for (const auto& [in, out] : extensions) EXPECT_EQ(paths::extname(in), out) << in;

  EXPECT_TRUE(paths::is_absolute("/x"));
  EXPECT_FALSE(paths::is_absolute("x/y"));
  // The empty path counts as relative, so a check for absolute paths such as the one in
  // host:reveal_path also turns it away.
  EXPECT_FALSE(paths::is_absolute(""));
}

}  // namespace
}  // namespace wispkins
