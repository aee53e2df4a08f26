// The sign-in server over real TCP on 127.0.0.1:17385. These tests share the fixed port, so ctest runs them
// one at a time (see this folder's CMakeLists).
#include "core/links/signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/posix.h"
#include "core/links/links.h"
#include "support/fake_host.h"

namespace wispkins {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::SentEvent;

constexpr auto kDeadline = 5s;

// Transcribed independently of the server's own copy.
const std::string kExpectedResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 438\r\nConnection: "
    "close\r\n\r\n"
    "<!doctype html><meta charset=utf-8><title>Wispkins</title><body "
    "style=\"font-family:-apple-system,system-ui,"
    "sans-serif;background:#120e0a;color:#e3c074;display:flex;min-height:100vh;align-items:center;justify-"
    "content:"
    "center;margin:0\"><div style=\"text-align:center\"><div style=\"font-size:40px\">\u2726</div><h2 "
    "style=\""
    "font-weight:600;margin:.4em 0\">Signed in</h2><p style=\"color:#bca878\">You can close this tab and "
    "return to "
    "Wispkins.</p></div>";

sockaddr_in server_address() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kSigninPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A connected client socket, or -1 with errno set.
int connect_client() {
  const int fd = posix::socket_cloexec(AF_INET, SOCK_STREAM);
  if (fd < 0) return -1;
  const sockaddr_in a = server_address();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = posix::send_no_signal(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// True once nothing listens on the port any more (a lingering TIME_WAIT does not count).
bool port_is_free() {
  const int fd = posix::socket_cloexec(AF_INET, SOCK_STREAM);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = server_address();
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return bound;
}

bool wait_port_free() {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!port_is_free()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<SentEvent> wait_for_callback(const FakeHost& host) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    auto events = host.sent_named("auth-callback");
    if (!events.empty() || std::chrono::steady_clock::now() > until) return events;
    std::this_thread::sleep_for(1ms);
  }
}

class SigninServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wait_port_free()) << "something else listens on the sign-in port"; }
  // The server thread's last act is closing the listener: once the port is free it no longer uses the host.
  void TearDown() override { EXPECT_TRUE(wait_port_free()) << "a sign-in server was left listening"; }

  void start() {
    auto port = start_auth_server(host, state);
    ASSERT_TRUE(port.has_value()) << port.error();
    EXPECT_EQ(*port, kSigninPort);
  }

  FakeHost host;
  AppState state;
};

TEST_F(SigninServer, ServesOneRequestAndSendsItsUrlHome) {
  const struct {
    std::string request;
    std::string url;
  } cases[] = {
      {"GET /callback?a=1&b=2 HTTP/1.1\r\nHost: 127.0.0.1:17385\r\n\r\n",
       "http://127.0.0.1:17385/callback?a=1&b=2"},
      {"GET\r\n\r\n", "http://127.0.0.1:17385/"},
      {"\r\nGET /late HTTP/1.1\r\n\r\n", "http://127.0.0.1:17385/"},
      {"GET http://other.example/cb?x=1 HTTP/1.1\r\n\r\n",
       "http://127.0.0.1:17385/http://other.example/cb?x=1"},
      {"GET @evil.example/cb HTTP/1.1\r\n\r\n", "http://127.0.0.1:17385/@evil.example/cb"},
      {"GET  \t /cb%20x?y=%2F HTTP/1.1\r\n\r\n", "http://127.0.0.1:17385/cb%20x?y=%2F"},
      {"GET /a\xFF\xC3"
       "b HTTP/1.1\r\n\r\n",
       "http://127.0.0.1:17385/a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    host.clear_sent();
    state.home_label.set("overlay-1");
    start();
    const int client = connect_client();
    ASSERT_GE(client, 0) << "connect: " << errno;
    send_all(client, c.request);
    ::shutdown(client, SHUT_WR);  // a client that sent nothing has closed its side
    const std::string response = read_to_end(client);
    ::close(client);
    EXPECT_EQ(response, kExpectedResponse);
    EXPECT_EQ(wait_for_callback(host), (std::vector<SentEvent>{{"overlay-1", "auth-callback", json(c.url)}}));
    ASSERT_TRUE(wait_port_free());
  }
}

TEST_F(SigninServer, ReadsOnceAndLooksAtNoMoreThan8192Bytes) {
  // The first segment is all the server reads: the event proves it did not wait for the rest of the line.
  start();
  int client = connect_client();
  ASSERT_GE(client, 0);
  send_all(client, "GET /cal");
  EXPECT_EQ(wait_for_callback(host),
            (std::vector<SentEvent>{{"main", "auth-callback", json("http://127.0.0.1:17385/cal")}}));
  send_all(client, "lback HTTP/1.1\r\n\r\n");
  ::close(client);
  ASSERT_TRUE(wait_port_free());

  host.clear_sent();
  start();
  client = connect_client();
  ASSERT_GE(client, 0);
  send_all(client, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n");
  const auto events = wait_for_callback(host);
  ::close(client);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json("http://127.0.0.1:17385/" + std::string(8192 - 5, 'a')));
}

TEST_F(SigninServer, SurvivesABrowserThatLeavesBeforeTheAnswer) {
  // The server's write meets a reset connection, which must not raise a signal: nothing in this process
  // ignores SIGPIPE. The client leaves only once its request has been taken.
  start();
  const int client = connect_client();
  ASSERT_GE(client, 0);
  send_all(client, "GET /gone HTTP/1.1\r\n\r\n");
  EXPECT_EQ(wait_for_callback(host),
            (std::vector<SentEvent>{{"main", "auth-callback", json("http://127.0.0.1:17385/gone")}}));
  const linger abort_on_close{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(client);
}

// Browsers open speculative connections that send nothing; they are not the callback, and the real request
// that follows on another connection is.
TEST_F(SigninServer, ConnectionsThatSendNothingAreNotTheCallback) {
  start();
  // Closed without a byte, and reset without a byte.
  int quiet = connect_client();
  ASSERT_GE(quiet, 0);
  ::close(quiet);
  quiet = connect_client();
  ASSERT_GE(quiet, 0);
  const linger abort_on_close{1, 0};
  ::setsockopt(quiet, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(quiet);
  // Open and silent while the real request comes: it is served at once, not after the silent one.
  const int silent = connect_client();
  ASSERT_GE(silent, 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(host.sent().empty()) << "an empty connection became the callback";

  const auto asked = std::chrono::steady_clock::now();
  const int client = connect_client();
  ASSERT_GE(client, 0);
  send_all(client, "GET /cb?code=9 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(client), kExpectedResponse);
  ::close(client);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "the real request waited behind the silent one";
  EXPECT_EQ(wait_for_callback(host),
            (std::vector<SentEvent>{{"main", "auth-callback", json("http://127.0.0.1:17385/cb?code=9")}}));
  // The served callback ends the server, and with it the silent connection.
  EXPECT_EQ(read_to_end(silent), "");
  ::close(silent);
}

TEST_F(SigninServer, ASilentConnectionIsDroppedAndTheServerKeepsListening) {
  start();
  const int silent = connect_client();
  ASSERT_GE(silent, 0);
  // The server closes it after a few seconds without an answer; the read below ends then.
  EXPECT_EQ(read_to_end(silent), "");
  ::close(silent);
  EXPECT_TRUE(host.sent().empty());
  // A start while the first server still listens finds the port taken; the listener serves the next request.
  start();
  const int client = connect_client();
  ASSERT_GE(client, 0) << "the server stopped listening: " << errno;
  send_all(client, "GET /late HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(client), kExpectedResponse);
  ::close(client);
  EXPECT_EQ(wait_for_callback(host),
            (std::vector<SentEvent>{{"main", "auth-callback", json("http://127.0.0.1:17385/late")}}));
}

// Any web page can make the browser request the loopback address (an image, a no-cors fetch, a frame). The
// browser marks such requests, and pages cannot forge the marks: they are refused, and the browser's real
// navigation that comes afterwards is still taken as the callback.
TEST_F(SigninServer, RequestsTheBrowserMarksAsNotANavigationAreRefusedAndTheRealOneIsTaken) {
  const std::string refusal =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 60\r\n"
      "Connection: close\r\n\r\nThis address takes only the browser's own sign-in redirect.\n";
  const std::string forged[] = {
      // <img src=...>
      "GET /callback?code=forged HTTP/1.1\r\nHost: 127.0.0.1:17385\r\nSec-Fetch-Site: cross-site\r\n"
      "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n\r\n",
      // fetch(url, {mode: "no-cors"})
      "GET /callback?code=forged HTTP/1.1\r\nsec-fetch-mode: no-cors\r\nsec-fetch-dest: empty\r\n\r\n",
      // <iframe src=...>: a navigation, but not of a tab
      "GET /callback?code=forged HTTP/1.1\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n\r\n",
      // <script src=...>, only one of the two marks sent
      "GET /callback?code=forged HTTP/1.1\r\nSEC-FETCH-DEST:script\r\n\r\n",
      "GET /callback?code=forged HTTP/1.1\r\nSec-Fetch-Mode: cors\r\n\r\n",
  };
  start();
  for (const std::string& request : forged) {
    SCOPED_TRACE(request);
    const int client = connect_client();
    ASSERT_GE(client, 0) << "the server stopped listening: " << errno;
    send_all(client, request);
    EXPECT_EQ(read_to_end(client), refusal);
    ::close(client);
  }
  EXPECT_TRUE(host.sent().empty()) << "a forged request became the callback";

  // What a browser sends when the provider redirects its tab here.
  const int client = connect_client();
  ASSERT_GE(client, 0) << "the server stopped listening: " << errno;
  send_all(
      client,
      "GET /callback?code=real&state=s HTTP/1.1\r\nHost: 127.0.0.1:17385\r\nSec-Fetch-Site: cross-site\r\n"
      "Sec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n\r\n");
  EXPECT_EQ(read_to_end(client), kExpectedResponse);
  ::close(client);
  EXPECT_EQ(wait_for_callback(host),
            (std::vector<SentEvent>{
                {"main", "auth-callback", json("http://127.0.0.1:17385/callback?code=real&state=s")}}));
}

TEST_F(SigninServer, SecondStartKeepsTheFirstListenerAndItsLabel) {
  state.home_label.set("first");
  start();
  state.home_label.set("second");
  start();
  const int client = connect_client();
  ASSERT_GE(client, 0);
  send_all(client, "GET /cb HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(client), kExpectedResponse);
  ::close(client);
  EXPECT_EQ(wait_for_callback(host),
            (std::vector<SentEvent>{{"first", "auth-callback", json("http://127.0.0.1:17385/cb")}}));
  // One start, one connection: nothing listens afterwards.
  ASSERT_TRUE(wait_port_free());
  EXPECT_EQ(connect_client(), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(SigninServer, BindsAgainRightAfterAServedCallback) {
  state.home_label.set("first");
  start();
  int client = connect_client();
  ASSERT_GE(client, 0);
  send_all(client, "GET /one HTTP/1.1\r\n\r\n");
  read_to_end(client);
  ::close(client);
  ASSERT_EQ(wait_for_callback(host).size(), 1u);
  ASSERT_TRUE(wait_port_free());  // the old connection may still linger in TIME_WAIT

  host.clear_sent();
  state.home_label.set("second");
  start();
  client = connect_client();
  ASSERT_GE(client, 0) << "the second start did not listen: " << errno;
  send_all(client, "GET /two HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(client), kExpectedResponse);
  ::close(client);
  EXPECT_EQ(wait_for_callback(host),
            (std::vector<SentEvent>{{"second", "auth-callback", json("http://127.0.0.1:17385/two")}}));
}

TEST_F(SigninServer, DeepLinkArrivingWhileListeningIsDeliveredAndTheServerKeepsListening) {
  start();
  install_deep_link_listener(host, state, "main");
  host.deep_link_handler(R"(["wispkins://auth?code=7"])");
  EXPECT_EQ(host.sent(), (std::vector<SentEvent>{{"main", "auth-callback", json("wispkins://auth?code=7")}}));
  const int client = connect_client();
  ASSERT_GE(client, 0);
  send_all(client, "GET /cb?code=8 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(client), kExpectedResponse);
  ::close(client);
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (host.sent().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(host.sent(),
            (std::vector<SentEvent>{{"main", "auth-callback", json("wispkins://auth?code=7")},
                                    {"main", "auth-callback", json("http://127.0.0.1:17385/cb?code=8")}}));
}

TEST_F(SigninServer, PortHeldByAnotherProgramIsAnErrorThePageCanShow) {
  const int holder = posix::socket_cloexec(AF_INET, SOCK_STREAM);
  const int on = 1;  // earlier tests may leave the port in TIME_WAIT
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = server_address();
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  auto port = start_auth_server(host, state);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), "the sign-in port 17385 is in use by another program");
  ::close(holder);
  // Had the start opened a listener of its own, this connection would reach it.
  EXPECT_EQ(connect_client(), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_TRUE(host.sent().empty());
}

TEST_F(SigninServer, OtherSocketFailuresAnswerTheSystemErrorText) {
  // With every descriptor number in use, creating the socket fails with EMFILE.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto port = start_auth_server(host, state);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), "Too many open files (os error 24)");
  EXPECT_TRUE(port_is_free());
}

}  // namespace
}  // namespace wispkins
