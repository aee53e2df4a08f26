// The loopback HTTP server, spoken to over real sockets with hand-written requests.
#include "httpd/httpd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/posix.h"
#include "support/files.h"

namespace fs = std::filesystem;
using wispkins::httpd::Options;
using wispkins::httpd::Request;
using wispkins::httpd::Response;
using wispkins::httpd::Server;
using wispkins::test::TempDir;
using wispkins::test::write_file;
namespace posix = wispkins::posix;

namespace {

// Talks to the server through raw TCP sockets, so that malformed requests go out as easily as good
// ones and answers are judged by their exact bytes. exchange() opens a socket with connect_to(),
// sends a whole text and gathers the answer; status_of(), head_of() and body_of() cut that answer
// apart. The fixture serves a temporary directory tree, while the other tests start a server
// around a handler of their own. The last test also holds sockets open by hand, because it is
// about connections that do not end by themselves. connect_to() gives -1 on a failed connect;
// otherwise the caller must close the descriptor.
int connect_to(uint16_t port) {
  int fd = posix::socket_cloexec(AF_INET, SOCK_STREAM);
  // With a receive timeout of 5 seconds, a server that never answers or closes makes recv() fail
  // and the test go on to its checks, instead of hanging the run.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes, half-closes, and reads everything the server answers until it closes.
std::string exchange(uint16_t port, const std::string& bytes) {
  int fd = connect_to(port);
  // This text does not start with "HTTP/1.1 ", so status_of() turns it into -1 and the caller's
  // status check fails with the reason in view.
  if (fd < 0) return "connect failed";
  // Everything is sent before anything is read, so several requests in one text arrive as a
  // pipeline. The half-close then marks the end of input, for connections where no request asks
  // for closing.
  posix::send_no_signal(fd, bytes.data(), bytes.size());
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) out.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// "HTTP/1.1 " is 9 characters long, so the code sits at positions 9 to 11 and 12 is the shortest
// usable answer: "HTTP/1.1 404 Not Found" gives 404. An empty or cut-off answer gives -1.
int status_of(const std::string& response) {
  if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return -1;
  return std::stoi(response.substr(9, 3));
}

// Skips the 4 characters of the blank line. An answer without a blank line also gives "", so an
// empty result does not by itself prove that the head was complete.
std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

// Keeps the line end of the last header, so that a search for "Name: value\r\n" finds that one
// too. The answer must contain a complete head.
std::string head_of(const std::string& response) {
  return response.substr(0, response.find("\r\n\r\n") + 2);
}

class DirectoryServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is one level below the temporary directory, which leaves room for a real file just
    // outside it. A 403 for secret.txt is then a refusal and not merely a missing file.
    root_ = dir_.path() / "root";
    write_file(root_ / "index.html", "<h1>home</h1>");
    write_file(root_ / "sub" / "index.html", "sub home");
    write_file(root_ / "sub" / "data.json", "{\"a\":1}");
    write_file(root_ / "a b.txt", "spaced");
    write_file(dir_.path() / "secret.txt", "outside");
    // Through this link "/escape/secret.txt" leaves the root without any dots in the request, so
    // checking the text of the path alone would not catch it.
    fs::create_directory_symlink(dir_.path(), root_ / "escape");
    fs::create_symlink(root_ / "sub" / "data.json", root_ / "alias.json");
    fs::create_symlink(dir_.path() / "secret.txt", root_ / "secret-link.txt");
    auto started = Server::start(wispkins::httpd::serve_directory(root_));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Members are destroyed in reverse order, so server_ goes first and no longer serves the tree
  // when dir_ goes.
  TempDir dir_;
  fs::path root_;
  std::unique_ptr<Server> server_;
};

TEST_F(DirectoryServer, AnswersEachRequestWithTheRightStatusAndBody) {
  struct Case {
    std::string request;
    int status;
    std::string body;  // checked when not empty
  };
  // The target is put on the wire as it stands, with its dots, escapes and doubled slashes, which
  // many HTTP clients would tidy up before sending.
  auto get = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; };
  // Several refused targets would name an existing file once tidied up, such as "/./index.html"
  // and "//index.html", so 403 has to come from the form of the path. Escapes count in decoded
  // form: "..%2f..%2fsecret.txt" becomes "../../secret.txt".
  const std::vector<Case> cases = {
      {get("/index.html"), 200, "<h1>home</h1>"},
      {get("/"), 200, "<h1>home</h1>"},
      {get("/sub/"), 200, "sub home"},
      {get("/sub"), 200, "sub home"},
      {get("/sub/data.json?v=1"), 200, "{\"a\":1}"},
      {get("/a%20b.txt"), 200, "spaced"},
      {get("/alias.json"), 200, "{\"a\":1}"},  // a link that stays inside the root is fine
      {get("/missing.txt"), 404, ""},
      {get("/sub/data.json/"), 404, ""},
      // Traversal in every disguise is refused, never resolved.
      {get("/../secret.txt"), 403, ""},
      {get("/sub/../../secret.txt"), 403, ""},
      {get("/%2e%2e/secret.txt"), 403, ""},
      {get("/sub/..%2f..%2fsecret.txt"), 403, ""},
      {get("/./index.html"), 403, ""},
      {get("//index.html"), 403, ""},
      {get("/sub//data.json"), 403, ""},
      {get("/sub\\data.json"), 403, ""},
      {get("/index.html%00.txt"), 403, ""},
      {get("/escape/secret.txt"), 403, ""},
      {get("/secret-link.txt"), 403, ""},
      // Malformed requests.
      {"GARBAGE\r\n\r\n", 400, ""},
      {"GET /index.html\r\n\r\n", 400, ""},
      {"GET index.html HTTP/1.1\r\n\r\n", 400, ""},
      {"GET /%zz HTTP/1.1\r\n\r\n", 400, ""},
      {"GET /index.html HTTP/1.1\r\nNoColonHere\r\n\r\n", 400, ""},
      {"GET /index.html HTTP/1.1\r\nX-A: 1\r\n  folded\r\n\r\n", 400, ""},
      {"GET /index.html HTTP/2.0\r\n\r\n", 505, ""},
      {"G(T /index.html HTTP/1.1\r\n\r\n", 400, ""},
      {"GET /index.html HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, ""},
      {"GET /index.html HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501, ""},
      {"GET /index.html HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431, ""},
      {"POST /index.html HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", 405, ""},
  };
  for (const auto& c : cases) {
    // Each case has a connection of its own, so a malformed request cannot spoil the next one.
    std::string response = exchange(server_->port(), c.request);
    // The request is cut to 60 characters in the message because one case carries a header of
    // 20000.
    EXPECT_EQ(status_of(response), c.status) << c.request.substr(0, 60) << "\n" << response;
    if (!c.body.empty()) {
      EXPECT_EQ(body_of(response), c.body) << c.request;
    }
  }
}

TEST_F(DirectoryServer, HeadGivesTheLengthAndTypeWithoutABody) {
  std::string get = exchange(server_->port(), "GET /sub/data.json HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::string head = exchange(server_->port(), "HEAD /sub/data.json HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(head), 200);
  // The heads are compared as a whole, so HEAD may neither drop nor change a header that GET
  // sends.
  EXPECT_EQ(head_of(head), head_of(get));
  // The body {"a":1} is 7 bytes long; HEAD has to announce that length although it sends none of
  // them.
  EXPECT_NE(head.find("Content-Length: 7\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/json\r\n"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(body_of(get), "{\"a\":1}");
}

TEST(HttpServer, HandsTheHandlerADecodedRequestAndKeepsTheConnection) {
  // The handler runs on the server's threads while the test reads the list on its own, so both
  // take this lock.
  std::mutex mutex;
  std::vector<Request> seen;
  auto started = Server::start([&](const Request& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    // A 204 answer has no body by definition; the handler gives one anyway to show that it is not
    // sent.
    if (request.path == "/empty") return Response{204, {{"X-Empty", "yes"}}, "ignored"};
    if (request.path == "/throw") throw std::runtime_error("boom");
    return Response::text(200, "n=" + request.param("n").value_or("-"));
  });
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  EXPECT_NE(server.port(), 0);
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));

  // Three requests on one connection: persistent by default, closed when the client says so.
  std::string out =
      exchange(server.port(),
               "GET /q%2Fx?n=a+b%26c&flag&e=&n=second HTTP/1.1\r\nHost: h\r\nX-Token:  t1 \r\n\r\n"
               "GET /empty HTTP/1.1\r\n\r\n"
               "HEAD /throw HTTP/1.1\r\nConnection: close\r\n\r\n"
               "GET /never HTTP/1.1\r\n\r\n");
  EXPECT_EQ(out.find("HTTP/1.1 200 OK\r\n"), 0u) << out;
  // The query is split at "&" before it is decoded, so the "%26" in "a+b%26c" stays part of the
  // value and gives "a b&c". Of the two fields named n, param() gives the first.
  EXPECT_NE(out.find("n=a b&c"), std::string::npos) << out;
  auto empty = out.find("HTTP/1.1 204 No Content\r\nX-Empty: yes\r\n\r\n");
  EXPECT_NE(empty, std::string::npos) << out;
  EXPECT_EQ(out.find("ignored"), std::string::npos) << out;
  auto error = out.find("HTTP/1.1 500 ");
  // Fatal on failure, because the next search starts at this position.
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_NE(out.find("Connection: close\r\n\r\n", error), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\n")) << "a HEAD answer carries no body: " << out;

  server.stop();
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 3u) << "the request after Connection: close must not be served";
  const Request& first = seen[0];
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.target, "/q%2Fx?n=a+b%26c&flag&e=&n=second");
  EXPECT_EQ(first.path, "/q/x");
  EXPECT_EQ(first.raw_query, "n=a+b%26c&flag&e=&n=second");
  // Fields keep their order and their duplicates, and "flag" without "=" reads the same as "e=":
  // an empty value.
  const wispkins::httpd::Fields query = {{"n", "a b&c"}, {"flag", ""}, {"e", ""}, {"n", "second"}};
  EXPECT_EQ(first.query, query);
  // Names match in any case, and the spaces around the value, "  t1 " on the wire, are gone.
  EXPECT_EQ(first.header("x-token"), "t1");
  EXPECT_EQ(first.header("HOST"), "h");
  EXPECT_EQ(first.header("missing"), std::nullopt);
  EXPECT_EQ(seen[2].method, "HEAD");
}

// A body given in pieces (the tests' slow and endless file hosts) has no length and ends with the connection,
// even when the client asked to keep it.
TEST(HttpServer, ABodyInPiecesEndsWithTheConnection) {
  auto started = Server::start([](const Request&) {
    Response response = Response::text(200, "first;");
    // The counter is shared because the callback outlives this handler call and may be copied.
    // Counting down from 3 gives piece3, piece2 and piece1; the fourth call returns false and ends
    // the body.
    auto left = std::make_shared<int>(3);
    response.more = [left](std::string& piece) {
      if (*left == 0) return false;
      piece = "piece" + std::to_string((*left)--) + ";";
      return true;
    };
    return response;
  });
  ASSERT_TRUE(started) << started.error();
  const std::string out = exchange((*started)->port(), "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head_of(out),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n");
  EXPECT_EQ(body_of(out), "first;piece3;piece2;piece1;") << "one response only";
}

TEST(HttpServer, StopEndsIdleAndSilentConnectionsAndServesConcurrentClients) {
  Options options;
  options.io_timeout = std::chrono::hours(1);  // only stop() can end the silent connections below
  std::atomic<int> served{0};
  auto started = Server::start(
      [&](const Request&) {
        ++served;
        return Response::text(200, "ok");
      },
      options);
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;

  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(status_of(exchange(server.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")), 200);
      }
    });
  }
  // Joining first makes the count final: 6 clients with 5 requests each are 30.
  for (auto& t : clients) t.join();
  EXPECT_EQ(served.load(), 30);

  // Two persistent connections, each served once so that its thread is surely running: one then stays
  // silent, the other sends half of its next request head.
  int idle = connect_to(server.port());
  int half = connect_to(server.port());
  ASSERT_GE(idle, 0);
  ASSERT_GE(half, 0);
  for (int fd : {idle, half}) {
    posix::send_no_signal(fd, "GET / HTTP/1.1\r\n\r\n", 18);
    std::string got;
    char chunk[512];
    ssize_t n;
    // The connection stays open after the answer, so waiting for its end would only run into the
    // timeout. The loop stops at the known last bytes instead: the blank line and "ok".
    while (!got.ends_with("\r\n\r\nok") && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
      got.append(chunk, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(status_of(got), 200) << got;
  }
  posix::send_no_signal(half, "GET / HT", 8);
  server.stop();  // must return: the connection threads are woken and joined
  char byte;
  // 0 means an orderly close; a connection still open would give -1 after the receive timeout.
  EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "the server closed the idle connection";
  // Closing with unread bytes makes the kernel reset instead of finishing: either way it is closed.
  ssize_t end = ::recv(half, &byte, 1, 0);
  EXPECT_TRUE(end == 0 || (end < 0 && errno == ECONNRESET)) << end << " " << std::strerror(errno);
  ::close(idle);
  ::close(half);
  // The 30 earlier requests plus one on each of the two connections; the half-sent head never
  // reached the handler.
  EXPECT_EQ(served.load(), 32);
  EXPECT_LT(connect_to(server.port()), 0) << "nothing listens after stop";
}

}  // namespace
