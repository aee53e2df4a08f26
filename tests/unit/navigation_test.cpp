// Where a stage window's page may go: the top document stays on the shell's pages, web links leave for the
// browser, everything else is refused.
#include "core/links/navigation.h"

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/bridge/protocol.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

// One row of the table. The request's fields are, in order, the window's label, the address,
// whether the top document would change and whether a new window is wanted, as the frame and
// new-window rows show.
struct NavigationCase {
  const char* name;
  NavigationRequest request;
  bool allowed;
  const char* opened;  // what the default handler got; nullptr for nothing
};

// A refusal has two forms, so each row states both results: web and mail links are refused and
// handed to the default handler, while files, data documents and unknown schemes are refused and
// opened nowhere.
TEST(Navigation, TopDocumentStaysOnTheShellsPages) {
  const NavigationCase cases[] = {
      {"content page", {"main", "wfcontent://localhost/index.html", true, false}, true, nullptr},
      {"content page with a fragment", {"overlay-1", "wfcontent://localhost/#x", true, false}, true, nullptr},
      {"built-in page", {"main", "builtin://app/index.html", true, false}, true, nullptr},
      {"the empty document", {"main", "about:blank", true, false}, true, nullptr},
      {"web link", {"main", "https://example.org/a?b=1", true, false}, false, "https://example.org/a?b=1"},
      {"plain http link", {"main", "http://127.0.0.1:9/x", true, false}, false, "http://127.0.0.1:9/x"},
      {"mail link", {"main", "mailto:a@example.org", true, false}, false, "mailto:a@example.org"},
      {"dropped file", {"main", "file:///home/u/secret.txt", true, false}, false, nullptr},
      {"data document", {"main", "data:text/html,<h1>x</h1>", true, false}, false, nullptr},
      {"content origin with another port",
       {"main", "wfcontent://localhost:8080/", true, false},
       false,
       nullptr},
      {"look-alike host", {"main", "wfcontent://localhost.evil/", true, false}, false, nullptr},
      {"another application's scheme", {"main", "zoommtg://join?x", true, false}, false, nullptr},
      {"frame inside the page, any origin",
       {"main", "https://video.example/embed", false, false},
       true,
       nullptr},
      {"new window for a web link",
       {"main", "https://example.org/", true, true},
       false,
       "https://example.org/"},
      {"new window for a shell page", {"main", "wfcontent://localhost/x.html", true, true}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row, so that opened_urls holds only what this row caused.
    test::FakeHost host;
    const auto origins = shell_origins(host.builtin_page_url("index.html"));
    EXPECT_EQ(allow_navigation(host, c.request, origins), c.allowed);
    // The null check comes first because a std::string must not be built from a null pointer.
    if (c.opened) {
      // The whole list is compared, so a link opened twice fails as well.
      EXPECT_EQ(host.opened_urls, std::vector<std::string>{c.opened});
    } else {
      EXPECT_TRUE(host.opened_urls.empty());
    }
  }
}

TEST(Navigation, AWebLinkTheBrowserCannotTakeStillStaysOutOfTheStage) {
  test::FakeHost host;
  // Makes the handover fail. The answer must still be false: a link that no browser takes must not
  // fall back to loading in the stage.
  host.open_url_error = "no application is set to open https links";
  const auto origins = shell_origins(host.builtin_page_url("index.html"));
  EXPECT_FALSE(allow_navigation(host, {"main", "https://example.org/", true, false}, origins));
}

TEST(Navigation, TheShellAsksTheCoreBeforeEveryNavigation) {
  test::FakeHost host;
  AppState state;
  const HostCallbacks callbacks =
      host_callbacks(host, state, ShellSettings{}, StartupOptions{.start_watcher = false});
  // ASSERT, since the lines below call it.
  ASSERT_TRUE(callbacks.navigation);
  EXPECT_TRUE(callbacks.navigation({"main", "wfcontent://localhost/index.html", true, false}));
  EXPECT_FALSE(callbacks.navigation({"main", "https://example.org/", true, false}));
  // One entry proves both halves: the allowed page opened nothing, and the refused link went out
  // once.
  EXPECT_EQ(host.opened_urls, std::vector<std::string>{"https://example.org/"});
}

}  // namespace
}  // namespace wispkins
