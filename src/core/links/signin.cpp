#include "core/links/signin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/posix.h"
#include "base/utf8.h"

namespace wispkins {
namespace {

constexpr int kListenBacklog = 128;
constexpr size_t kRequestReadLimit = 8192;
// How long an accepted connection may stay silent before it is dropped, and how many may wait at once.
constexpr auto kSilentLimit = std::chrono::seconds(3);
constexpr size_t kMaxWaiting = 32;

// The page the browser shows once the callback has been taken; the star is three bytes in UTF-8.
constexpr std::string_view kSignedInBody =
    "<!doctype html><meta charset=utf-8><title>Wispkins</title><body style=\"font-family:-apple-system,"
    "system-ui,sans-serif;background:#120e0a;color:#e3c074;display:flex;min-height:100vh;align-items:center;"
    "justify-content:center;margin:0\"><div style=\"text-align:center\"><div style=\"font-size:40px\">"
    "\xE2\x9C\xA6"
    "</div><h2 style=\"font-weight:600;margin:.4em 0\">Signed in</h2><p style=\"color:#bca878\">You can "
    "close "
    "this tab and return to Wispkins.</p></div>";

std::string system_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Owns one descriptor so that every exit path of the server thread closes it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Every character with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// One connection that has been accepted but has not sent anything yet.
struct Waiting {
  int fd;
  std::chrono::steady_clock::time_point since;
};

// Accepts connections and hands back, one at a time, each that sends bytes, with its first read. Browsers
// open speculative connections that send nothing and then close or idle: those are closed (a silent one after
// kSilentLimit) while the listener keeps accepting, so only a real request is looked at. Connections still
// waiting when it ends are closed.
class Acceptor {
 public:
  explicit Acceptor(int listener) : listener_(listener) {}
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;
  ~Acceptor() {
    for (const Waiting& w : waiting_) ::close(w.fd);
  }

  // The next connection that sent something, or -1 when accepting fails.
  int next(char (&buffer)[kRequestReadLimit], size_t& length) {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(waiting_, [&](const Waiting& w) {
        const bool expired = now - w.since >= kSilentLimit;
        if (expired) ::close(w.fd);
        return expired;
      });
      std::vector<pollfd> fds;
      // At the limit the listener is left alone, so new connections wait in its queue.
      if (waiting_.size() < kMaxWaiting) fds.push_back({listener_, POLLIN, 0});
      int timeout_ms = -1;
      for (const Waiting& w : waiting_) {
        fds.push_back({w.fd, POLLIN, 0});
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(w.since + kSilentLimit - now).count();
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(std::max<long long>(left, 0));
      }
      if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      for (const pollfd& p : fds) {
        if (p.fd == listener_ || p.revents == 0) continue;
        ssize_t got;
        do {
          got = ::recv(p.fd, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
        std::erase_if(waiting_, [&](const Waiting& w) { return w.fd == p.fd; });
        if (got > 0) {
          length = static_cast<size_t>(got);
          return p.fd;
        }
        // Closed, reset or failed without a byte: not a request.
        ::close(p.fd);
      }
      if (!fds.empty() && fds.front().fd == listener_ && fds.front().revents != 0) {
        const int accepted = posix::accept_cloexec(listener_);
        if (accepted >= 0) {
          waiting_.push_back({accepted, std::chrono::steady_clock::now()});
        } else if (errno != EINTR && errno != ECONNABORTED) {
          return -1;  // the listener closes quietly; the page may start another server
        }
      }
    }
  }

 private:
  int listener_;
  std::vector<Waiting> waiting_;
};

// Writes all of bytes; a browser that already left must cost an error, never the process.
void send_all(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = posix::send_no_signal(fd, bytes.data() + sent, bytes.size() - sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Listeners of this process that are open: a port in use while none is belongs to another program.
std::atomic<int> own_listeners{0};

// Counts one own listener until it is gone; declared before the listener's Fd, so it ends after the close.
struct OwnListener {
  OwnListener() = default;
  OwnListener(const OwnListener&) = delete;
  OwnListener& operator=(const OwnListener&) = delete;
  ~OwnListener() { own_listeners.fetch_sub(1); }
};

void serve_one(int listener_fd, Host& host, const std::string& label) {
  OwnListener counted;
  Fd listener(listener_fd);
  Acceptor acceptor(listener.get());
  char buffer[kRequestReadLimit];
  for (;;) {
    size_t length = 0;
    const int accepted = acceptor.next(buffer, length);
    if (accepted < 0) return;
    Fd connection(accepted);
    const std::string_view request(buffer, length);
    // An image, a script's fetch or a frame of any web page: answered, and the real callback still awaited.
    if (!is_top_level_navigation(request)) {
      send_all(connection.get(), signin_refusal());
      continue;
    }

    // The page learns of the sign-in before the browser gets its answer.
    try {
      (void)host.emit_to(label, "auth-callback", json(callback_url_from_request(request)));
    } catch (...) {
      // An emission failure is ignored like any other.
    }
    send_all(connection.get(), signin_response());
    return;
  }
}

}  // namespace

std::string callback_url_from_request(std::string_view request_bytes) {
  const std::u32string text = decode_utf8_lossy(request_bytes);
  std::u32string_view line(text);
  if (const size_t lf = line.find(U'\n'); lf != std::u32string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
  }

  std::u32string_view target;
  int piece = 0;
  size_t i = 0;
  while (i < line.size() && target.empty()) {
    while (i < line.size() && is_white_space(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_white_space(line[i])) ++i;
    if (i > start && ++piece == 2) target = line.substr(start, i - start);
  }

  std::string url = "http://127.0.0.1:" + std::to_string(kSigninPort);
  // Without its "/", a target such as "@evil.example/cb" would make the text name another host.
  if (target.empty() || target.front() != U'/') url += '/';
  for (char32_t c : target) append_utf8(url, c);
  return url;
}

bool is_top_level_navigation(std::string_view request_bytes) {
  // The header lines of what was read: after the first line, up to the blank line or the end of the read.
  size_t at = request_bytes.find('\n');
  while (at != std::string_view::npos) {
    const size_t start = at + 1;
    at = request_bytes.find('\n', start);
    std::string_view line = request_bytes.substr(start, at == std::string_view::npos ? at : at - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Pages cannot set these headers; only the browser does, and it marks its own navigation so.
    if (equals_ignoring_case(name, "sec-fetch-mode") && value != "navigate") return false;
    if (equals_ignoring_case(name, "sec-fetch-dest") && value != "document") return false;
  }
  return true;
}

std::string signin_refusal() {
  constexpr std::string_view body = "This address takes only the browser's own sign-in redirect.\n";
  std::string response =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  response += std::to_string(body.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

std::string signin_response() {
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  response += std::to_string(kSignedInBody.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += kSignedInBody;
  return response;
}

Result<uint16_t> start_auth_server(Host& host, AppState& state) {
  Fd listener(posix::socket_cloexec(AF_INET, SOCK_STREAM));
  if (listener.get() < 0) return fail(system_error_text(errno));

  // Lets a new server bind at once while the previous one's connection lingers in TIME_WAIT.
  const int on = 1;
  if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(system_error_text(errno));
  }

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kSigninPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), kListenBacklog) != 0) {
    const int error = errno;
    if (error == EADDRINUSE) {
      // Our own earlier server still listening gets the callback: not an error. Anyone else would take the
      // browser's callback while the page waited for it in vain.
      if (own_listeners.load() > 0) return kSigninPort;
      return fail("the sign-in port " + std::to_string(kSigninPort) + " is in use by another program");
    }
    return fail(system_error_text(error));
  }

  std::string label;
  try {
    label = state.home_label.copy();
  } catch (const std::system_error&) {
    label.clear();
  }
  if (label.empty()) label = kHomeLabel;

  own_listeners.fetch_add(1);  // before the thread runs, so it can never count below zero
  try {
    std::thread(serve_one, listener.get(), std::ref(host), std::move(label)).detach();
  } catch (const std::system_error& e) {
    own_listeners.fetch_sub(1);
    return fail(std::string("could not start the sign-in server: ") + e.what());
  }
  listener.release();  // the server thread owns it now
  return kSigninPort;
}

}  // namespace wispkins
