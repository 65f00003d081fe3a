// POSIX sockets and /proc/self/exe behind the platform interface.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/Platform.h"

namespace zq::platform {

const SocketHandle kInvalidSocket = static_cast<SocketHandle>(-1);

namespace {

int Fd(SocketHandle s) { return static_cast<int>(s); }

bool IsValid(SocketHandle s) { return s != kInvalidSocket && s <= static_cast<SocketHandle>(INT_MAX); }

SocketResult FromErrno(int err) {
  if (err == EWOULDBLOCK || err == EAGAIN || err == EINPROGRESS) return SocketResult::kWouldBlock;
  return SocketResult::kError;
}

// poll() rather than select(): safe for any descriptor value.
SocketResult WaitFor(SocketHandle s, short events, int timeoutMs) {
  if (!IsValid(s)) return SocketResult::kError;
  pollfd pfd{Fd(s), events, 0};
  for (;;) {
    int n = ::poll(&pfd, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (n > 0) return SocketResult::kOk;  // readable, writable, or an error to be read
    if (n == 0) return SocketResult::kTimeout;
    if (errno != EINTR) return SocketResult::kError;
  }
}

bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeoutMs) {
  if (timeoutMs < 0) return ::connect(fd, addr, len) == 0;
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool ok = ::connect(fd, addr, len) == 0;
  if (!ok && errno == EINPROGRESS &&
      WaitFor(static_cast<SocketHandle>(fd), POLLOUT, timeoutMs) == SocketResult::kOk) {
    int err = 0;
    socklen_t errLen = sizeof(err);
    ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0 && ok;
}

}  // namespace

void InitSockets() {}

SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed) {
  char portText[16];
  std::snprintf(portText, sizeof(portText), "%d", port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  *lookupFailed = false;
  if (::getaddrinfo(host, portText, &hints, &results) != 0) {
    *lookupFailed = true;
    return kInvalidSocket;
  }
  SocketHandle found = kInvalidSocket;
  for (addrinfo* p = results; p != nullptr; p = p->ai_next) {
    int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) continue;
    if (ConnectWithin(fd, p->ai_addr, p->ai_addrlen, timeoutMs)) {
      found = static_cast<SocketHandle>(fd);
      break;
    }
    ::close(fd);
  }
  ::freeaddrinfo(results);
  return found;
}

void CloseSocket(SocketHandle s) {
  if (IsValid(s)) ::close(Fd(s));
}

void ShutdownSocket(SocketHandle s) {
  if (IsValid(s)) ::shutdown(Fd(s), SHUT_RDWR);
}

bool SetNonBlocking(SocketHandle s, bool on) {
  if (!IsValid(s)) return false;
  int flags = ::fcntl(Fd(s), F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(Fd(s), F_SETFL, flags) == 0;
}

bool SetNoDelay(SocketHandle s) {
  int one = 1;
  return IsValid(s) && ::setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0;
}

SocketResult WaitReadable(SocketHandle s, int timeoutMs) { return WaitFor(s, POLLIN, timeoutMs); }
SocketResult WaitWritable(SocketHandle s, int timeoutMs) { return WaitFor(s, POLLOUT, timeoutMs); }

SocketResult Receive(SocketHandle s, void* buffer, std::size_t size, std::size_t* transferred) {
  *transferred = 0;
  if (!IsValid(s)) return SocketResult::kError;
  ssize_t n;
  do {
    n = ::recv(Fd(s), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return SocketResult::kClosed;
  if (n < 0) return FromErrno(errno);
  *transferred = static_cast<std::size_t>(n);
  return SocketResult::kOk;
}

SocketResult Send(SocketHandle s, const void* data, std::size_t size, std::size_t* transferred) {
  *transferred = 0;
  if (!IsValid(s)) return SocketResult::kError;
  ssize_t n;
  do {
    n = ::send(Fd(s), data, size, MSG_NOSIGNAL);  // a closed peer is an error, not SIGPIPE
  } while (n < 0 && errno == EINTR);
  if (n == 0) return SocketResult::kClosed;
  if (n < 0) return FromErrno(errno);
  *transferred = static_cast<std::size_t>(n);
  return SocketResult::kOk;
}

std::filesystem::path QueryExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace zq::platform
