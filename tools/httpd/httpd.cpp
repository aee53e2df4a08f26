/*
 * Serves HTTP/1.x on the loopback interface, with one acceptor thread and one thread for each open
 * connection. A connection thread gathers bytes in a buffer, cuts off one request head, parses it,
 * collects the body, calls the handler, serialises the answer and loops while the connection
 * persists. The threads share a stop pipe that sits in each poll next to the socket, so one
 * written byte ends all waiting. Static files are served by a ready-made handler that resolves the
 * decoded path below a root directory before opening anything.
 */
#include "httpd/httpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/posix.h"

namespace wispkins::httpd {
namespace {

constexpr std::size_t kMaxHead = 16 * 1024;

// The cast to unsigned char matters here and in the helpers below: tolower and isalnum are
// undefined for negative char values, which bytes from 0x80 up would be where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Strips only spaces and tabs, the optional whitespace HTTP allows around field values. Other
// control characters stay in place, so that parse_head still sees and refuses them.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Tests for an HTTP token, the form required of methods and header names. Empty text is not a
// token, and neither is text with a space or colon in it.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return std::ranges::all_of(text, [&](unsigned char c) {
    return std::isalnum(c) || kExtra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Reads errno, so it must run straight after the failed call, before a close or anything else can
// overwrite it.
std::string errno_text(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

// How a socket wait or transfer ended. serve_connection gives up the connection on anything but
// kOk.
enum class Io { kOk, kClosed, kTimeout, kStopped, kError };

// Waits for fd to become ready, or for the stop pipe, or for the timeout.
Io wait_for(int fd, short events, int stop_fd, std::chrono::milliseconds timeout) {
  // The stop pipe is polled beside the socket, so a thread waiting on a silent peer still notices
  // stop() at once instead of after the timeout.
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
    // A signal restarts the wait with the full timeout, not with what was left of it.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Io::kError;
    if (n == 0) return Io::kTimeout;
    // Stopping wins over a ready socket. Otherwise a peer that keeps sending could hold its
    // thread, and with it stop(), for as long as it liked.
    if (fds[1].revents != 0) return Io::kStopped;
    // Hang-up and error events on fd also count as ready; the recv or send that follows reports
    // the actual outcome.
    return Io::kOk;
  }
}

// Appends whatever one recv delivers, at most 16 KiB, so callers loop until they have enough.
// Earlier bytes in buffer are kept.
Io read_some(int fd, std::string& buffer, int stop_fd, std::chrono::milliseconds timeout) {
  if (auto ready = wait_for(fd, POLLIN, stop_fd, timeout); ready != Io::kOk) return ready;
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Io::kError;
    if (n == 0) return Io::kClosed;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return Io::kOk;
  }
}

// Sends all of data, waiting again before each partial send, so the timeout limits each wait and
// not the whole transfer. Empty data returns kOk without polling, and so without noticing a stop.
Io write_all(int fd, std::string_view data, int stop_fd, std::chrono::milliseconds timeout) {
  while (!data.empty()) {
    if (auto ready = wait_for(fd, POLLOUT, stop_fd, timeout); ready != Io::kOk) return ready;
    ssize_t n = posix::send_no_signal(fd, data.data(), data.size());
    // EAGAIN means the socket buffer filled up again after the poll; going back to wait_for avoids
    // spinning.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Io::kError;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Io::kOk;
}

// Looks for a whole element of a comma-separated list, ignoring case: "Keep-Alive, Upgrade"
// contains "keep-alive", while "closed" does not match "close".
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (iequals(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Fills request as it goes, so after an error it is partly filled and should not be used. The
// strings are copies, which lets the caller discard the bytes behind head afterwards.
std::optional<ParseError> parse_head(std::string_view head, Request& request) {
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // Exactly two spaces must split the line. In "GET /a?x=1 HTTP/1.1" they are at 3 and 10, so the
  // target is the 6 characters from 4 and the version starts at 11.
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return ParseError{400, "malformed request line"};
  }
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  request.version = std::string(line.substr(sp2 + 1));
  if (!is_token(request.method)) return ParseError{400, "malformed method"};
  // Separates a version that is HTTP but not supported, such as "HTTP/2.0" or "HTTP/1.10" (505),
  // from text that is no HTTP version at all (400). "HTTP/1.2" passes here and is refused by the
  // next test.
  if (!request.version.starts_with("HTTP/1.") || request.version.size() != 8) {
    return request.version.starts_with("HTTP/") ? ParseError{505, "only HTTP/1.x is spoken here"}
                                                : ParseError{400, "malformed version"};
  }
  if (request.version != "HTTP/1.0" && request.version != "HTTP/1.1")
    return ParseError{505, "unknown version"};
  // Only the origin form is taken; an absolute URL or "*" as target gets a 400.
  if (request.target.empty() || request.target.front() != '/')
    return ParseError{400, "target must be a path"};
  // Looks at the raw target only. An escaped control character such as "%00" passes and is decoded
  // into path, which is why serve_file tests for NUL itself.
  if (std::ranges::any_of(request.target, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return ParseError{400, "control character in target"};
  }

  // The split comes before decoding, so an escaped question mark stays in the path: "/a%3Fb?x=1"
  // gives path "/a?b" and query "x=1". A plus sign in the path is kept as it is.
  auto question = request.target.find('?');
  auto path = percent_decode(std::string_view(request.target).substr(0, question), false);
  if (!path) return ParseError{400, "bad escape in path"};
  request.path = std::move(*path);
  if (question != std::string::npos) {
    request.raw_query = request.target.substr(question + 1);
    std::string_view rest = request.raw_query;
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      // Empty pairs, as in "a=1&&b=2", are skipped. The first "=" divides a pair, so "a=b=c" has
      // the value "b=c", and a name without "=" gets an empty value.
      if (!pair.empty()) {
        auto eq = pair.find('=');
        auto name = percent_decode(pair.substr(0, eq), true);
        auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
        if (!name || !value) return ParseError{400, "bad escape in query"};
        request.query.emplace_back(std::move(*name), std::move(*value));
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }

  // line_end is the line break that closes the previous line, so a head with only a request line
  // skips the loop. The last header has no break after it; npos then serves as "up to the end" and
  // stops the loop.
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view field =
        head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    if (field.empty()) continue;
    // A line starting with whitespace would continue the previous header's value. It is refused
    // rather than joined.
    if (field.front() == ' ' || field.front() == '\t') return ParseError{400, "folded header line"};
    auto colon = field.find(':');
    // The token test also rejects an empty name and whitespace before the colon, as in "Host : x".
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) {
      return ParseError{400, "malformed header line"};
    }
    std::string_view value = trim(field.substr(colon + 1));
    // Lines are split only at a CR LF pair, so a lone CR or LF would still be inside the value
    // here; this test keeps it out of the parsed headers.
    if (std::ranges::any_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
      return ParseError{400, "control character in header"};
    }
    request.headers.emplace_back(lower(field.substr(0, colon)), std::string(value));
  }
  return std::nullopt;
}

namespace {

// Builds the head and the fixed part of the body in one string. Pieces from response.more are sent
// later by serve_connection. The request is needed only for its method.
std::string serialise(const Request& request, const Response& response, bool keep_alive) {
  // Statuses that never carry a body carry no length either.
  bool bodiless = response.status < 200 || response.status == 204 || response.status == 304;
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    // These three headers decide where the message ends and whether the connection lives on. A
    // handler's own values are dropped so that they cannot contradict what is written below.
    if (iequals(name, "content-length") || iequals(name, "connection") ||
        iequals(name, "transfer-encoding")) {
      continue;
    }
    out += name + ": " + value + "\r\n";
  }
  // Written for HEAD too, giving the length a GET would have. With response.more the total is
  // unknown, so no length is sent and closing marks the end.
  if (!bodiless && !response.more) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // Persistence is the default in HTTP/1.1, so only closing is announced.
  out += keep_alive ? "" : "Connection: close\r\n";
  out += "\r\n";
  if (!bodiless && request.method != "HEAD") out += response.body;
  return out;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Response Response::text(int status, std::string body, std::string content_type) {
  return Response{status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it, while
      // "%41" has size 3 and passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, the slash. Decoded bytes are
      // not scanned again, so "%2541" becomes "%41" and not "A".
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Until the Server object exists, each failure has to close the listening socket by hand, and
// takes the error text before that close can change errno. From then on stop() closes the
// descriptors.
Result<std::unique_ptr<Server>> Server::start(Handler handler, Options options) {
  int fd = posix::socket_cloexec(AF_INET, SOCK_STREAM, true);
  if (fd < 0) return fail(errno_text("socket"));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    auto error = errno_text("bind");
    ::close(fd);
    return fail(error);
  }
  if (::listen(fd, 128) != 0) {
    auto error = errno_text("listen");
    ::close(fd);
    return fail(error);
  }
  // Reads the bound address back, because with port 0 the system picks the number and only the
  // socket knows it.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int pipe_fds[2];
  if (posix::pipe_cloexec(pipe_fds) != 0) {
    auto error = errno_text("pipe");
    ::close(fd);
    return fail(error);
  }
  std::unique_ptr<Server> server(
      new Server(std::move(handler), options, fd, pipe_fds[0], pipe_fds[1], ntohs(address.sin_port)));
  // The thread starts once the object is fully built, so accept_loop never sees unset members. The
  // raw pointer stays valid when the unique_ptr is moved to the caller, and stop() joins the
  // thread before the object goes.
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

Server::Server(Handler handler, Options options, int listen_fd, int stop_read, int stop_write, uint16_t port)
    : handler_(std::move(handler)),
      options_(options),
      listen_fd_(listen_fd),
      stop_read_(stop_read),
      stop_write_(stop_write),
      port_(port) {}

// The threads use this object's members, and destroying a std::thread that is still joinable
// terminates the program, so they must be joined first.
Server::~Server() {
  stop();
}

std::string Server::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// The order matters: signal, join the acceptor so that connections_ can no longer grow, join the
// connections, and only then close the descriptors those threads were polling. It must not be
// called from a handler, as it would have to join the thread it runs on.
void Server::stop() {
  // The exchange lets exactly one caller do the work; a later or concurrent call returns at once,
  // without waiting for the first to finish.
  if (stopped_.exchange(true)) return;
  // The pipe stays readable once written, so every poll in every thread sees it.
  char byte = 1;
  while (::write(stop_write_, &byte, 1) < 0 && errno == EINTR) {
  }
  if (acceptor_.joinable()) acceptor_.join();
  reap(true);
  ::close(listen_fd_);
  ::close(stop_read_);
  ::close(stop_write_);
}

// Joins and removes finished connections, or with all also the running ones, waiting for them.
// Only one thread may be here at a time, since connections_ has no lock.
void Server::reap(bool all) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (all || it->done->load()) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    // Without a timeout: only a new connection, the stop pipe or a signal ends this wait.
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    int fd = posix::accept_cloexec(listen_fd_);
    if (fd < 0) continue;  // EAGAIN after a racing wake-up, or a connection reset before accept
    // Finished threads are collected before counting, so that they do not use up max_connections.
    // This happens only when a connection arrives; until then they stay in the list.
    reap(false);
    if (connections_.size() >= options_.max_connections) {
      Request none;
      write_all(fd, serialise(none, Response::text(503, "busy\n"), false), stop_read_, options_.io_timeout);
      ::close(fd);
      continue;
    }
    // The flag is shared between the thread and its list entry. It is set as the thread's last
    // step, after the socket is closed, so the join in reap(false) hardly has to wait.
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back(Connection{std::thread([this, fd, done] {
                                        serve_connection(fd);
                                        ::close(fd);
                                        done->store(true);
                                      }),
                                      done});
  }
}

// Handles the requests of one connection in turn until an error, a stop or a non-persistent
// answer. It never closes fd; the thread function that calls it does.
void Server::serve_connection(int fd) {
  // Lives across requests: bytes beyond the current one belong to the next, which a client may
  // send without waiting for the answer.
  std::string buffer;
  for (;;) {
    std::size_t head_end;
    // The search runs before any read, so a request already in the buffer is served without
    // touching the socket. A head longer than kMaxHead counts as not found; the buffer is then
    // longer still, and the size test below answers 431.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos || head_end > kMaxHead) {
      if (buffer.size() > kMaxHead) {
        Request none;
        write_all(fd, serialise(none, Response::text(431, "request head too large\n"), false), stop_read_,
                  options_.io_timeout);
        return;
      }
      Io got = read_some(fd, buffer, stop_read_, options_.io_timeout);
      if (got != Io::kOk) return;  // idle timeout, peer gone, or stopping: just close
      // Empty lines before a request line are allowed and skipped.
      while (buffer.starts_with("\r\n")) buffer.erase(0, 2);
    }

    Request request;
    // An empty request for the error answers. Its method is not "HEAD", so serialise includes the
    // text body.
    Request none;
    if (auto error = parse_head(std::string_view(buffer).substr(0, head_end), request)) {
      write_all(fd, serialise(none, Response::text(error->status, error->text + "\n"), false), stop_read_,
                options_.io_timeout);
      return;
    }
    buffer.erase(0, head_end + 4);

    // Without a length the server could not tell where the body stops and the next request begins,
    // so it answers and closes.
    if (request.header("transfer-encoding")) {
      write_all(fd, serialise(none, Response::text(501, "chunked request bodies are not accepted\n"), false),
                stop_read_, options_.io_timeout);
      return;
    }
    if (auto length_text = request.header("content-length")) {
      std::size_t length = 0;
      // At most 12 digits, up to 999999999999, which stoull converts without overflow. Signs,
      // spaces and lists such as "5, 5" fail the digit test and get a 400; a proper number above
      // max_body gets a 413.
      bool digits = !length_text->empty() && length_text->size() <= 12 &&
                    std::ranges::all_of(*length_text, [](unsigned char c) { return std::isdigit(c); });
      if (digits) length = std::stoull(*length_text);
      if (!digits || length > options_.max_body) {
        int status = digits ? 413 : 400;
        write_all(fd, serialise(none, Response::text(status, "bad request body length\n"), false), stop_read_,
                  options_.io_timeout);
        return;
      }
      // Part of the body, or more than all of it, may have arrived with the head. With length 5
      // and "helloGET" in the buffer, the body is "hello" and "GET" stays as the start of the next
      // request.
      while (buffer.size() < length) {
        if (read_some(fd, buffer, stop_read_, options_.io_timeout) != Io::kOk) return;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
    }

    // HTTP/1.1 persists unless told to close, HTTP/1.0 closes unless asked to keep alive.
    bool keep_alive = request.version == "HTTP/1.1";
    if (auto connection = request.header("connection")) {
      if (has_token(*connection, "close")) keep_alive = false;
      if (has_token(*connection, "keep-alive")) keep_alive = keep_alive || request.version == "HTTP/1.0";
    }
    if (stopped_.load()) keep_alive = false;

    Response response;
    // An exception that left the thread function would terminate the whole process, so whatever
    // the handler throws is turned into a 500.
    try {
      response = handler_(request);
    } catch (const std::exception& e) {
      response = Response::text(500, std::string("handler failed: ") + e.what() + "\n");
    } catch (...) {
      response = Response::text(500, "handler failed\n");
    }
    // A body of unknown length ends with the connection.
    if (response.more) keep_alive = false;
    if (write_all(fd, serialise(request, response, keep_alive), stop_read_, options_.io_timeout) != Io::kOk)
      return;
    if (response.more && request.method != "HEAD") {
      std::string piece;
      // The flag is tested for each piece because an empty piece makes write_all return without
      // polling the stop pipe.
      while (!stopped_.load()) {
        piece.clear();
        if (!response.more(piece)) break;
        if (write_all(fd, piece, stop_read_, options_.io_timeout) != Io::kOk) return;
      }
    }
    if (!keep_alive) {
      ::shutdown(fd, SHUT_WR);
      return;
    }
  }
}

// Takes only the last extension, ignoring case: "photo.JPG" is image/jpeg, "a.tar.gz" is looked up
// as ".gz" and falls to the default.
std::string content_type_for(const std::filesystem::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  std::string extension = lower(file.extension().string());
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

// Works in two stages: the text of the path is checked segment by segment, then the file system
// resolves it and the result is compared with the resolved root.
Response serve_file(const std::filesystem::path& root, std::string_view request_path) {
  namespace fs = std::filesystem;
  const Response refused = Response::text(403, "forbidden\n");
  const Response missing = Response::text(404, "not found\n");

  std::string_view rest = request_path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.find('\0') != std::string_view::npos || rest.find('\\') != std::string_view::npos) return refused;
  fs::path relative;
  // A trailing slash, or the bare root, asks for a directory. If a plain file turns out to have
  // that name, the answer is 404.
  bool directory_asked = rest.empty() || rest.ends_with('/');
  if (rest.ends_with('/')) rest.remove_suffix(1);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return refused;
    relative /= fs::path(std::string(segment));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  std::error_code ec;
  // The root is resolved as well, since comparing a resolved target with a root that itself
  // contains a link would refuse valid files.
  fs::path base = fs::canonical(root, ec);
  if (ec) return missing;
  fs::path target = fs::canonical(base / relative, ec);
  if (ec) return missing;
  if (fs::is_directory(target, ec)) {
    // Resolved a second time, so that an index.html which is a link out of root is caught by the
    // comparison below.
    target = fs::canonical(target / "index.html", ec);
    if (ec) return missing;
  } else if (directory_asked) {
    return missing;
  }
  // A symbolic link anywhere on the way may lead out of root: compare the resolved paths.
  auto [root_end, target_it] = std::ranges::mismatch(base, target);
  if (root_end != base.end()) return refused;

  // O_NOFOLLOW makes the open fail if the last component has become a symbolic link since it was
  // resolved.
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return missing;
  struct stat info {};
  // Asks the open descriptor, not the path, so type and size belong to the file that is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return missing;
  }
  std::string body(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (filled < body.size()) {
    ssize_t n = ::read(fd, body.data() + filled, body.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank meanwhile ends early and the body is cut to what was read; one that grew
    // is served up to the size seen first.
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  body.resize(filled);
  return Response{200, {{"Content-Type", content_type_for(target)}}, std::move(body)};
}

// The returned handler owns its copy of root and only reads it, so connection threads can run it
// at the same time. HEAD loads the file like GET; serialise then leaves out the body but keeps its
// length.
Handler serve_directory(std::filesystem::path root) {
  return [root = std::move(root)](const Request& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      Response response = Response::text(405, "method not allowed\n");
      response.headers.emplace_back("Allow", "GET, HEAD");
      return response;
    }
    return serve_file(root, request.path);
  };
}

}  // namespace wispkins::httpd
