/*
 * Serves canned HTTPS answers from one background thread. The constructor makes a self-signed
 * certificate, loads it with its key into a TLS context and then starts the thread, which takes
 * connections one after another: handshake, request head, lookup by target, answer, close. A test
 * gets the address from url() and the file to trust from ca_file(). The thread reads the answers
 * and the context, both set before it starts; the destructor stops and joins it before freeing
 * what it uses.
 */
#pragma once
// An HTTPS server on 127.0.0.1 for the download's tests: a certificate made afresh for the address, written
// to a file the client is told to trust, and a fixed raw answer per request target (a 404 for any other).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "integration/loopback_listener.h"
#include "support/files.h"

namespace wispkins::test {

class TlsServer {
 public:
  using Answers = std::map<std::string, std::string>;  // request target -> the whole response

  static std::string redirect(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  static std::string ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  explicit TlsServer(Answers answers) : answers_(std::move(answers)) {
    make_certificate();
    context_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate(context_, certificate_), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(context_, key_), 1);
    thread_ = std::thread([this] { run(); });
  }
  ~TlsServer() {
    // Wakes the poll in wait(), which otherwise has no timeout; without this the join would block
    // forever.
    listener_.signal_stop();
    thread_.join();
    SSL_CTX_free(context_);
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url(const std::string& suffix = "/c/") const {
    return "https://127.0.0.1:" + std::to_string(listener_.port) + suffix;
  }
  // The certificate in PEM, to trust instead of the system's authorities.
  std::string ca_file() const { return (dir_ / "server.pem").string(); }

 private:
  // Returns void because the ASSERT_ macros leave by a bare return, which a constructor or a
  // value-returning function can't hold.
  void make_certificate() {
    key_ = EVP_EC_gen("P-256");
    ASSERT_NE(key_, nullptr);
    certificate_ = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(certificate_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    // Seconds relative to now: valid from an hour ago until an hour ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 3600);
    X509_set_pubkey(certificate_, key_);
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate_, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate_, certificate_, nullptr, nullptr, 0);
    // A client checks an address in a URL against the IP alternative name; CA:TRUE lets the
    // certificate act as its own authority.
    const std::pair<int, const char*> extensions[] = {{NID_subject_alt_name, "IP:127.0.0.1"},
                                                      {NID_basic_constraints, "critical,CA:TRUE"}};
    for (const auto& [nid, value] : extensions) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      ASSERT_NE(extension, nullptr);
      X509_add_ext(certificate_, extension, -1);
      // X509_add_ext stores a copy, so this one is still ours to free.
      X509_EXTENSION_free(extension);
    }
    // Signed last, since the signature covers all the fields and extensions set above.
    ASSERT_GT(X509_sign(certificate_, key_, EVP_sha256()), 0);
    FILE* out = std::fopen(ca_file().c_str(), "w");
    ASSERT_NE(out, nullptr);
    PEM_write_X509(out, certificate_);
    std::fclose(out);
  }

  // False once the stop descriptor has any event, even with a connection waiting, or when poll
  // fails.
  bool wait(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {listener_.stop[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
  }

  void run() {
    while (wait(listener_.fd)) {
      const int client = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const timeval limit{5, 0};  // a client that stops half-way cannot hold the server
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* tls = SSL_new(context_);
      SSL_set_fd(tls, client);
      // A client that rejects the certificate fails here; its connection is dropped and the loop
      // goes on.
      if (SSL_accept(tls) == 1) {
        std::string head;
        char chunk[1024];
        int n = 0;
        while (head.find("\r\n\r\n") == std::string::npos && (n = SSL_read(tls, chunk, sizeof chunk)) > 0) {
          head.append(chunk, static_cast<std::size_t>(n));
        }
        // "GET /c/a HTTP/1.1" gives start 4 and the next space at 8, so the target is "/c/a". With
        // no space, npos + 1 wraps to 0 and the whole head is looked up.
        const std::size_t start = head.find(' ') + 1;
        const std::string target = head.substr(start, head.find(' ', start) - start);
        auto it = answers_.find(target);
        const std::string answer =
            it != answers_.end() ? it->second
                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(tls, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(tls);
      }
      // SSL_set_fd leaves the socket open when the session is freed, hence the separate close.
      SSL_free(tls);
      ::close(client);
    }
  }

  Answers answers_;
  TempDir dir_{"tls-server"};
  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  SSL_CTX* context_ = nullptr;
  LoopbackListener listener_;
  std::thread thread_;
};

}  // namespace wispkins::test
