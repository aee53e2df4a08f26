#pragma once
// The few POSIX calls whose convenient forms differ between Linux and macOS, each chosen at build time.
// Linux (and the BSDs) set close-on-exec atomically and suppress SIGPIPE per call; macOS has neither, so the
// descriptor is marked right after it is made and SIGPIPE is switched off per socket.

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace wispkins::posix {

namespace detail {
// Marks fd close-on-exec (and non-blocking on request); closes it and returns -1 when that fails.
inline int finish_descriptor(int fd, bool nonblocking) {
  if (fd < 0) return fd;
  const int fd_flags = ::fcntl(fd, F_GETFD);
  bool ok = fd_flags >= 0 && ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) == 0;
  if (ok && nonblocking) {
    const int status_flags = ::fcntl(fd, F_GETFL);
    ok = status_flags >= 0 && ::fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) == 0;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void no_sigpipe([[maybe_unused]] int fd) {
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  if (fd >= 0) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  }
#endif
}
}  // namespace detail

// A new socket that is not inherited by child processes and never raises SIGPIPE.
inline int socket_cloexec(int domain, int type, bool nonblocking = false) {
#if defined(SOCK_CLOEXEC) && defined(SOCK_NONBLOCK)
  return ::socket(domain, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
#else
  const int fd = detail::finish_descriptor(::socket(domain, type, 0), nonblocking);
  detail::no_sigpipe(fd);
  return fd;
#endif
}

// Accepts one connection as a blocking, close-on-exec socket that never raises SIGPIPE.
inline int accept_cloexec(int listener) {
#if defined(SOCK_CLOEXEC)
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  // The accepted socket may inherit O_NONBLOCK from the listener here; callers expect it blocking.
  const int fd = detail::finish_descriptor(::accept(listener, nullptr, nullptr), false);
  if (fd >= 0) {
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags >= 0) ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
  }
  detail::no_sigpipe(fd);
  return fd;
#endif
}

// send() that reports a peer who left as EPIPE instead of ending the process.
inline ssize_t send_no_signal(int fd, const void* data, size_t size) {
#if defined(MSG_NOSIGNAL)
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  return ::send(fd, data, size, 0);  // the socket was made with SO_NOSIGPIPE
#endif
}

// A pipe whose two ends are not inherited by child processes.
inline int pipe_cloexec(int fds[2]) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return -1;
  fds[0] = detail::finish_descriptor(fds[0], false);
  fds[1] = detail::finish_descriptor(fds[1], false);
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return -1;
  }
  return 0;
#else
  return ::pipe2(fds, O_CLOEXEC);
#endif
}

// Names the calling thread for debuggers and crash reports (at most 15 characters on Linux).
inline void name_this_thread(const char* name) {
#if defined(__APPLE__)
  ::pthread_setname_np(name);
#else
  ::pthread_setname_np(::pthread_self(), name);
#endif
}

}  // namespace wispkins::posix
