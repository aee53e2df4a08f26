/*
 * Checks the rules and text formats between page and host: which origins, windows and URLs are let
 * through, how a call is decoded, how its reply is encoded and how events are delivered. The rules
 * are tested with tables that set accepted values beside near misses. Replies are parsed before
 * they are compared, so key order and spacing do not matter, and the delivery script is run in
 * JavaScriptCore.
 */
#include "host/gtk/bridge_protocol.h"

#include <gtest/gtest.h>
#include "js_engine.h"

namespace wispkins::gtk {
namespace {

TEST(BridgeRules, ShellOriginsAreExactlyTheTwoLocalhostOrigins) {
  // The host must end right after "localhost", at a slash, a question mark or the end of the text.
  // A plain prefix test would also accept localhost.evil.example and port 8080.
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
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_shell_origin(uri), expected) << uri;
}

TEST(BridgeRules, HostFacilitiesOnlyForStageWindowsAndOpenerOnlyForWebMailPhone) {
  // "main" must match whole and in this case, whereas "overlay-" is a prefix that passes even with
  // nothing after it.
  const std::pair<const char*, bool> labels[] = {
      {"main", true}, {"overlay-1", true}, {"overlay-3", true}, {"overlay-", true},
      {"overlay", false}, {"mainx", false}, {"Main", false}, {"settings", false}, {"", false}};
  for (const auto& [label, expected] : labels) EXPECT_EQ(capability_allows(label), expected) << label;

  // httpx shares its first letters with http, so the scheme has to be compared up to its colon.
  const std::pair<const char*, bool> urls[] = {
      {"https://example.com/", true}, {"http://example.com", true}, {"mailto:a@example.com", true},
      {"tel:+123", true},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"wfcontent://localhost/", false}, {"ftp://example.com", false}, {"httpx://example.com", false}};
  for (const auto& [url, expected] : urls) EXPECT_EQ(opener_allows(url), expected) << url;
}

TEST(BridgeProtocol, SchemeRequestPathKeepsEverythingAfterTheAuthority) {
  // Only scheme and authority are cut off, and a missing path becomes "/", so localhost?x=1 gives
  // "/?x=1". Double slashes, dot segments and escapes stay as they came.
  const std::pair<const char*, const char*> cases[] = {
      {"wfcontent://localhost", "/"},
      {"wfcontent://localhost/", "/"},
      {"wfcontent://localhost/index.html", "/index.html"},
      {"wfcontent://localhost//assets//app.js", "//assets//app.js"},
      {"wfcontent://localhost/index.html?x=1", "/index.html?x=1"},
      {"wfcontent://localhost?x=1", "/?x=1"},
      {"wfcontent://localhost/a/../index.html", "/a/../index.html"},
      {"wfcontent://localhost/my%20file.txt", "/my%20file.txt"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(scheme_request_path(uri), path) << uri;
}

TEST(BridgeProtocol, DecodesMessagesKeepingTheArgumentTextVerbatim) {
  // A message is an array of two strings, the command's name and its arguments as JSON text.
  // Decoding the outer string removes only the backslashes; parsing the inner text into an object
  // would lose one of the two x members.
  const auto call = decode_message("overlay-2", R"(["update_hit_region","{\"x\":1,\"x\":2}"])");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->window_label, "overlay-2");
  EXPECT_EQ(call->name, "update_hit_region");
  EXPECT_EQ(call->args_json, R"({"x":1,"x":2})");  // duplicates stay for the core's strict reader

  // These cover too few and too many elements, a name that is no string, arguments given as an
  // object instead of text, a non-array and text cut short.
  for (const char* bad : {"", "[]", R"(["a"])", R"(["a","{}","c"])", R"([1,"{}"])", R"(["a",{}])", "{}", "[\"a\","}) {
    EXPECT_FALSE(decode_message("main", bad).has_value()) << bad;
  }
}

TEST(BridgeProtocol, RepliesCarryValuesAndErrorTextsUnchanged) {
  EXPECT_EQ(json::parse(encode_reply(json{{"label", "main"}, {"n", 1.5}})),
            (json{{"ok", true}, {"value", {{"label", "main"}, {"n", 1.5}}}}));
  EXPECT_EQ(json::parse(encode_reply(json(nullptr))), (json{{"ok", true}, {"value", nullptr}}));
  // Quotes, a line break and a non-ASCII letter each have to survive the escaping in the reply.
  const std::string message = "invalid args `on` for command `set_overlay_top`: \"quoted\"\n\u00e9";
  EXPECT_EQ(json::parse(encode_reply(fail(message))), (json{{"ok", false}, {"error", message}}));
  // A value that cannot be encoded still settles the call, as an error.
  const auto broken = json::parse(encode_reply(json(std::string("\xff\xfe"))));
  EXPECT_EQ(broken["ok"], false);
  EXPECT_TRUE(broken["error"].is_string());
}

// The delivery script runs in the page: evaluate it in a real JavaScript engine with a recording
// dispatcher and check the batch arrives intact, whatever characters the payloads hold.
TEST(BridgeProtocol, DeliveryScriptHandsTheBatchOverIntact) {
  // Each event pairs a name with a payload that is already JSON text. The awkward characters could
  // end a string literal or a script element early, and the last event puts a quote and a line
  // break in the name.
  const std::vector<EventText> batch = {
      {"cursor", json::array({12.5, -100000, "main"}).dump()},
      {"auth-callback", json("wispkins://cb?x=\"</script>\u2028\u2029'\\").dump()},
      {"we\"ird\nname", "null"},
  };
  JSCContext* context = test::new_js_context();
  JSCValue* setup = jsc_context_evaluate(context, "var got = []; function __wispkinsDeliver(t) { got.push(t); }", -1);
  g_object_unref(setup);
  const std::string script = delivery_script(batch);
  JSCValue* ignored = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  g_object_unref(ignored);
  // A script error is recorded on the context rather than returned, so it has to be asked for
  // here.
  EXPECT_EQ(jsc_context_get_exception(context), nullptr);
  JSCValue* result = jsc_context_evaluate(context, "JSON.stringify(got)", -1);
  char* text = jsc_value_to_string(result);
  const json delivered = json::parse(text);
  g_free(text);
  g_object_unref(result);
  ASSERT_EQ(delivered.size(), 1u);  // one call per batch
  // The dispatcher received one string that itself holds JSON, hence the second parse. Its array
  // is flat, name then payload, so three events give six elements and event 1 sits at 2 and 3.
  const json flat = json::parse(delivered[0].get<std::string>());
  ASSERT_EQ(flat.size(), 6u);
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(flat[2 * i], batch[i].first);
    // The payload arrives as a JSON value, not as a string, so the expected text is parsed before
    // comparing.
    EXPECT_EQ(flat[2 * i + 1], json::parse(batch[i].second));
  }
  // A page without the dispatcher (another origin) is left alone: no exception.
  JSCContext* bare = test::new_js_context();
  JSCValue* value = jsc_context_evaluate(bare, script.c_str(), static_cast<gssize>(script.size()));
  // The bare context never defined `__wispkinsDeliver`, so an unguarded call would leave a
  // ReferenceError here.
  EXPECT_EQ(jsc_context_get_exception(bare), nullptr);
  g_object_unref(value);
  g_object_unref(bare);
  g_object_unref(context);
}

}  // namespace
}  // namespace wispkins::gtk
