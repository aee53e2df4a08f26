#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, benchmarks and the publisher's local service.
// One thread per connection (capped), persistent connections, no TLS, no chunked request bodies.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace wispkins::httpd {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;     // as sent, e.g. "GET"
  std::string target;     // the request target as sent, e.g. "/a%20b?x=1"
  std::string version;    // "HTTP/1.0" or "HTTP/1.1"
  std::string path;       // the target's path, percent-decoded
  std::string raw_query;  // the text after "?", undecoded
  Fields query;           // decoded name/value pairs ("+" is a space), in order
  Fields headers;         // names in lower case, values trimmed, in order
  std::string body;

  // The first header or query parameter of that name (header names compare case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
};

struct Response {
  int status = 200;
  Fields headers;  // Content-Length and Connection are set by the server
  std::string body;
  // When set, more of the body follows `body`: called for each next piece (it may wait, as a slow server
  // does) until it answers false or the client is gone. Such a response has no Content-Length; its end is
  // the end of the connection.
  std::function<bool(std::string& piece)> more = {};

  static Response text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
};

// Called concurrently from connection threads; must be thread-safe. An exception becomes a 500.
using Handler = std::function<Response(const Request&)>;

struct Options {
  uint16_t port = 0;                            // 0: an ephemeral port, see Server::port()
  std::chrono::milliseconds io_timeout{10000};  // per read/write wait and keep-alive idle time
  std::size_t max_connections = 64;
  std::size_t max_body = 1 << 20;
};

class Server {
 public:
  // Binds 127.0.0.1 and starts accepting; the error is the failing call and the system's text.
  static Result<std::unique_ptr<Server>> start(Handler handler, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  // Stops accepting, wakes every connection and joins every thread; safe to call more than once.
  void stop();

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Server(Handler handler, Options options, int listen_fd, int stop_read, int stop_write, uint16_t port);
  void accept_loop();
  void serve_connection(int fd);
  void reap(bool all);

  Handler handler_;
  Options options_;
  int listen_fd_;
  int stop_read_;
  int stop_write_;
  uint16_t port_;
  std::atomic<bool> stopped_{false};
  std::thread acceptor_;
  std::list<Connection> connections_;  // touched by the acceptor only, and by stop() after joining it
};

// Why a request head was refused: the status to answer and a short text.
struct ParseError {
  int status;
  std::string text;
};

// Parses a request head (the request line and header lines, without the blank line that ends it) into
// request; nothing when it is acceptable.
std::optional<ParseError> parse_head(std::string_view head, Request& request);

// Percent-decoding; nothing when an escape is not two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// The content type for a file name's extension; "application/octet-stream" when unknown.
std::string content_type_for(const std::filesystem::path& file);

// Serves the file at a decoded request path below root: "/" and directories give their "index.html".
// Refuses (403) empty, "." and ".." segments, backslashes, NUL, and anything whose resolved location,
// symbolic links followed, lies outside root; 404 when there is no such regular file.
Response serve_file(const std::filesystem::path& root, std::string_view request_path);

// A handler serving root for GET and HEAD (405 for other methods).
Handler serve_directory(std::filesystem::path root);

}  // namespace wispkins::httpd
