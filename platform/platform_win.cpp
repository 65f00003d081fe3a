// Winsock 2 and GetModuleFileNameW behind the platform interface.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>

#include "platform/Platform.h"

namespace zq::platform {

const SocketHandle kInvalidSocket = static_cast<SocketHandle>(INVALID_SOCKET);

namespace {

SOCKET Sock(SocketHandle s) { return static_cast<SOCKET>(s); }

SocketResult FromWsaError(int err) {
  if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) return SocketResult::kWouldBlock;
  return SocketResult::kError;
}

// Winsock must be started before any socket call; this object does it once
// per process, before main, and releases it at exit.
struct WinsockSession {
  WinsockSession() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 0), &data) == 0;
  }
  ~WinsockSession() {
    if (started) WSACleanup();
  }
  bool started = false;
};

WinsockSession& Session() {
  static WinsockSession session;
  return session;
}
const bool kStartedAtLoad = Session().started;

SocketResult WaitFor(SocketHandle s, bool forWrite, int timeoutMs) {
  if (s == kInvalidSocket) return SocketResult::kError;
  WSAPOLLFD pfd{};
  pfd.fd = Sock(s);
  pfd.events = forWrite ? POLLWRNORM : POLLRDNORM;
  int n = WSAPoll(&pfd, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (n > 0) return SocketResult::kOk;
  if (n == 0) return SocketResult::kTimeout;
  return SocketResult::kError;
}

bool ConnectWithin(SOCKET s, const sockaddr* addr, int len, int timeoutMs) {
  if (timeoutMs < 0) return ::connect(s, addr, len) == 0;
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return false;
  bool ok = ::connect(s, addr, len) == 0;
  if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
    // A failed non-blocking connect shows up in the except set, not the write set.
    fd_set writeSet, errorSet;
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    FD_SET(s, &writeSet);
    FD_SET(s, &errorSet);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ok = ::select(0, nullptr, &writeSet, &errorSet, &tv) > 0 && FD_ISSET(s, &writeSet) &&
         !FD_ISSET(s, &errorSet);
  }
  u_long off = 0;
  return ioctlsocket(s, FIONBIO, &off) == 0 && ok;
}

}  // namespace

void InitSockets() { (void)kStartedAtLoad; }

SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed) {
  InitSockets();
  char portText[16];
  std::snprintf(portText, sizeof(portText), "%d", port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  *lookupFailed = false;
  if (getaddrinfo(host, portText, &hints, &results) != 0) {
    *lookupFailed = true;
    return kInvalidSocket;
  }
  SocketHandle found = kInvalidSocket;
  for (addrinfo* p = results; p != nullptr; p = p->ai_next) {
    SOCKET s = ::socket(p->ai_family, p->ai_socktype, p->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (ConnectWithin(s, p->ai_addr, static_cast<int>(p->ai_addrlen), timeoutMs)) {
      found = static_cast<SocketHandle>(s);
      break;
    }
    closesocket(s);
  }
  freeaddrinfo(results);
  return found;
}

void CloseSocket(SocketHandle s) {
  if (s != kInvalidSocket) closesocket(Sock(s));
}

void ShutdownSocket(SocketHandle s) {
  if (s != kInvalidSocket) shutdown(Sock(s), SD_BOTH);
}

bool SetNonBlocking(SocketHandle s, bool on) {
  u_long mode = on ? 1 : 0;
  return s != kInvalidSocket && ioctlsocket(Sock(s), FIONBIO, &mode) == 0;
}

bool SetNoDelay(SocketHandle s) {
  DWORD one = 1;
  return s != kInvalidSocket &&
         setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one)) == 0;
}

SocketResult WaitReadable(SocketHandle s, int timeoutMs) { return WaitFor(s, false, timeoutMs); }
SocketResult WaitWritable(SocketHandle s, int timeoutMs) { return WaitFor(s, true, timeoutMs); }

SocketResult Receive(SocketHandle s, void* buffer, std::size_t size, std::size_t* transferred) {
  *transferred = 0;
  if (s == kInvalidSocket) return SocketResult::kError;
  int n = recv(Sock(s), static_cast<char*>(buffer), static_cast<int>(size), 0);
  if (n == 0) return SocketResult::kClosed;
  if (n == SOCKET_ERROR) return FromWsaError(WSAGetLastError());
  *transferred = static_cast<std::size_t>(n);
  return SocketResult::kOk;
}

SocketResult Send(SocketHandle s, const void* data, std::size_t size, std::size_t* transferred) {
  *transferred = 0;
  if (s == kInvalidSocket) return SocketResult::kError;
  int n = send(Sock(s), static_cast<const char*>(data), static_cast<int>(size), 0);
  if (n == 0) return SocketResult::kClosed;
  if (n == SOCKET_ERROR) return FromWsaError(WSAGetLastError());
  *transferred = static_cast<std::size_t>(n);
  return SocketResult::kOk;
}

std::filesystem::path QueryExecutablePath() {
  wchar_t buffer[MAX_PATH];  // 260 units: a longer path arrives cut short
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0) return std::filesystem::path();
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace zq::platform
