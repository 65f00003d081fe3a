// Winsock 2 and GetModuleFileNameW behind the platform interface.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <io.h>
#include <malloc.h>
#include <share.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/AbortableCall.h"
#include "platform/Mutex.h"
#include "platform/Platform.h"

namespace zq::platform {

const SocketHandle kInvalidSocket = static_cast<SocketHandle>(INVALID_SOCKET);

namespace {

SOCKET Sock(SocketHandle s) { return static_cast<SOCKET>(s); }

thread_local NetError lastNetError = NetError::kNone;

NetError Classify(int err) {
  switch (err) {
    case WSAECONNREFUSED:
      return NetError::kRefused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
    case WSAEADDRNOTAVAIL:
      return NetError::kUnreachable;
    case WSAETIMEDOUT:
      return NetError::kTimeout;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAESHUTDOWN:
      return NetError::kReset;
    default:
      return NetError::kOther;
  }
}

// Records why the calling thread's call failed; returns false for chaining.
bool Failed(NetError error) {
  lastNetError = error;
  return false;
}

SocketResult FromWsaError(int err) {
  if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) return SocketResult::kWouldBlock;
  lastNetError = Classify(err);
  return SocketResult::kError;
}

// True when the connect that s waited for succeeded; otherwise records why.
bool ConnectSucceeded(SOCKET s) {
  int err = 0;
  int errLen = sizeof(err);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &errLen) != 0) {
    return Failed(Classify(WSAGetLastError()));
  }
  return err == 0 || Failed(Classify(err));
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

bool ConnectWithin(SOCKET s, const sockaddr* addr, int len, int timeoutMs, const Waker* waker) {
  if (timeoutMs < 0 && waker == nullptr) return ::connect(s, addr, len) == 0 || Failed(Classify(WSAGetLastError()));
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return Failed(NetError::kOther);
  bool ok = ::connect(s, addr, len) == 0;
  const int connectError = ok ? 0 : WSAGetLastError();
  if (!ok && connectError != WSAEWOULDBLOCK) Failed(Classify(connectError));
  if (!ok && connectError == WSAEWOULDBLOCK) {
    // A failed non-blocking connect shows up in the except set, not the write set.
    // The waker's socket in the read set ends the wait early: a failed connect.
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    FD_SET(s, &writeSet);
    FD_SET(s, &errorSet);
    if (waker != nullptr && waker->readHandle != kInvalidSocket) FD_SET(Sock(waker->readHandle), &readSet);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &readSet, &writeSet, &errorSet, timeoutMs < 0 ? nullptr : &tv);
    if (ready == 0) {
      Failed(NetError::kTimeout);
    } else if (ready < 0 || !(FD_ISSET(s, &writeSet) || FD_ISSET(s, &errorSet))) {
      Failed(NetError::kOther);  // an error of select, or the waker: the link knows why it asked
    } else {
      ok = ConnectSucceeded(s) && (!FD_ISSET(s, &errorSet) || Failed(NetError::kOther));
    }
  }
  u_long off = 0;
  return ioctlsocket(s, FIONBIO, &off) == 0 && ok;
}

// The stream addresses of host:port in any family: a numeric host only, or
// also a name looked up so that the waker may end the wait (*lookupFailed
// when that lookup failed rather than ended). Null when there are none.
addrinfo* LookUp(const char* host, int port, bool numericOnly, const Waker* waker, bool* lookupFailed) {
  InitSockets();
  char portText[16];
  std::snprintf(portText, sizeof(portText), "%d", port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  *lookupFailed = false;
  if (numericOnly) return ResolveNumeric(host, portText, hints, AI_NUMERICHOST, &getaddrinfo);
  bool aborted = false;
  addrinfo* results =
      ResolveAbortable(host, portText, hints, AI_NUMERICHOST, &getaddrinfo, &freeaddrinfo, waker, &aborted);
  *lookupFailed = results == nullptr && !aborted;
  return results;
}

}  // namespace

void InitSockets() { (void)kStartedAtLoad; }

NetError LastNetError() { return lastNetError; }

void SetLastNetError(NetError error) { lastNetError = error; }

const char* BuildDescription() { return "Windows x86-64"; }

bool MakeThreadBackground() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE) != 0; }

std::FILE* OpenForAppend(const std::filesystem::path& path) { return _wfsopen(path.c_str(), L"ab", _SH_DENYNO); }

ThreadSlot NewThreadSlot() {
  const DWORD index = TlsAlloc();
  return index == TLS_OUT_OF_INDEXES ? kNoThreadSlot : static_cast<ThreadSlot>(index);
}

// A read of the thread's own block: no lock, no call into the server.
void* GetThreadSlot(ThreadSlot slot) { return TlsGetValue(slot); }

void SetThreadSlot(ThreadSlot slot, void* value) { TlsSetValue(slot, value); }

void ReturnFreedMemory() { _heapmin(); }

SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed, const Waker* waker) {
  addrinfo* results = LookUp(host, port, /*numericOnly=*/false, waker, lookupFailed);
  if (results == nullptr) {
    Failed(*lookupFailed ? NetError::kUnreachable : NetError::kOther);
    return kInvalidSocket;
  }
  SocketHandle found = kInvalidSocket;
  for (addrinfo* p = results; p != nullptr; p = p->ai_next) {
    SOCKET s = ::socket(p->ai_family, p->ai_socktype, p->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (ConnectWithin(s, p->ai_addr, static_cast<int>(p->ai_addrlen), timeoutMs, waker)) {
      found = static_cast<SocketHandle>(s);
      break;
    }
    closesocket(s);
  }
  freeaddrinfo(results);
  return found;
}

// "If the error code returned indicates the connection attempt failed (that
// is, WSAECONNREFUSED, ...) the application can call connect again for the
// same socket" (connect, Winsock's reference).
bool RefusedSocketsConnectAgain() { return true; }

namespace {

bool ConnectStarted(SOCKET s, const addrinfo* address) {
  return ::connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 ||
         WSAGetLastError() == WSAEWOULDBLOCK;
}

// A connect on the socket a refused attempt left, still non-blocking: true
// when it is under way (or made); otherwise the socket is closed. Where
// Winsock runs on a POSIX system (wine), the socket's first connect after
// the refusal only ends the failed one (WSAECONNABORTED) and a second
// starts; Windows itself starts at the first.
bool ConnectAgain(SOCKET s, const addrinfo* address) {
  if (ConnectStarted(s, address)) return true;
  if (WSAGetLastError() == WSAECONNABORTED && ConnectStarted(s, address)) return true;
  closesocket(s);  // another family, or a state it cannot leave: a new socket
  return false;
}

}  // namespace

SocketHandle StartConnect(const char* host, int port, bool* needsLookup, SocketHandle refused) {
  bool lookupFailed = false;
  addrinfo* results = LookUp(host, port, /*numericOnly=*/true, nullptr, &lookupFailed);
  *needsLookup = results == nullptr;
  if (results == nullptr) {
    CloseSocket(refused);
    return kInvalidSocket;
  }
  if (refused != kInvalidSocket && ConnectAgain(Sock(refused), results)) {
    freeaddrinfo(results);
    return refused;
  }
  SOCKET s = ::socket(results->ai_family, results->ai_socktype, results->ai_protocol);
  u_long on = 1;
  bool started = s != INVALID_SOCKET && ioctlsocket(s, FIONBIO, &on) == 0 &&
                 (::connect(s, results->ai_addr, static_cast<int>(results->ai_addrlen)) == 0 ||
                  WSAGetLastError() == WSAEWOULDBLOCK);
  if (!started) Failed(Classify(WSAGetLastError()));
  freeaddrinfo(results);
  if (started) return static_cast<SocketHandle>(s);
  if (s != INVALID_SOCKET) closesocket(s);
  return kInvalidSocket;
}

SocketResult FinishConnect(SocketHandle s) {
  if (s == kInvalidSocket) return SocketResult::kError;
  // The error first: a refused connect (a controller that is away, every
  // 2 s) is then told by one call into the system instead of a poll and
  // that call. A connect still in progress has no error yet.
  if (!ConnectSucceeded(Sock(s))) return SocketResult::kError;
  WSAPOLLFD pfd{};
  pfd.fd = Sock(s);
  pfd.events = POLLWRNORM;
  if (WSAPoll(&pfd, 1, 0) == 0) return SocketResult::kWouldBlock;
  if ((pfd.revents & POLLWRNORM) != 0) return SocketResult::kOk;
  // Failed between the two questions.
  if (!ConnectSucceeded(Sock(s))) return SocketResult::kError;
  Failed(NetError::kOther);
  return SocketResult::kError;
}

SocketHandle DuplicateSocket(SocketHandle s) {
  if (s == kInvalidSocket) return kInvalidSocket;
  // The documented way to a second socket handle, here for this process.
  WSAPROTOCOL_INFOW info;
  if (WSADuplicateSocketW(Sock(s), GetCurrentProcessId(), &info) != 0) return kInvalidSocket;
  SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return copy == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(copy);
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

bool SetKeepAlive(SocketHandle s, int idleSeconds, int intervalSeconds, int count) {
  if (s == kInvalidSocket) return false;
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
  values.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
  DWORD returned = 0;
  bool ok = WSAIoctl(Sock(s), SIO_KEEPALIVE_VALS, &values, sizeof(values), nullptr, 0, &returned, nullptr,
                     nullptr) == 0;
#ifdef TCP_KEEPCNT
  // Windows 10 1703 and later; older systems keep their own count of 10.
  DWORD probes = static_cast<DWORD>(count);
  ok = setsockopt(Sock(s), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof(probes)) == 0 &&
       ok;
#else
  (void)count;
#endif
  return ok;
}

// WSAPoll watches sockets only, so the waker is a loopback UDP socket
// connected to itself: a signal is one datagram, drained by the waiter.
bool CreateWaker(Waker* waker) {
  InitSockets();
  waker->readHandle = waker->writeHandle = kInvalidSocket;
  waker->event = 0;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  u_long on = 1;
  bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ioctlsocket(s, FIONBIO, &on) == 0;
  if (!ok) {
    closesocket(s);
    return false;
  }
  waker->readHandle = waker->writeHandle = static_cast<SocketHandle>(s);
  // Set while a signal waits to be drained (reads only: the socket could
  // always send). Without it the waker still works: waits then poll.
  WSAEVENT event = WSACreateEvent();
  if (event != WSA_INVALID_EVENT && WSAEventSelect(s, event, FD_READ) == 0) {
    waker->event = reinterpret_cast<std::uintptr_t>(event);
  } else if (event != WSA_INVALID_EVENT) {
    WSACloseEvent(event);
  }
  return true;
}

void CloseWaker(Waker* waker) {
  CloseSocket(waker->readHandle);
  if (waker->event != 0) WSACloseEvent(reinterpret_cast<WSAEVENT>(waker->event));
  waker->readHandle = waker->writeHandle = kInvalidSocket;
  waker->event = 0;
}

void SignalWaker(const Waker& waker) {
  if (waker.writeHandle == kInvalidSocket) return;
  const char one = 1;
  ::send(Sock(waker.writeHandle), &one, 1, 0);  // a full queue is signalled already
}

void DrainWaker(const Waker& waker) {
  if (waker.readHandle == kInvalidSocket) return;
  const SOCKET s = Sock(waker.readHandle);
  char bytes[64];
  for (;;) {
    while (::recv(s, bytes, sizeof(bytes), 0) > 0) {
    }
    if (waker.event == 0) return;
    // Each receive re-arms the read event, so the event is reset after the
    // drain; a signal that came between the last receive and the reset is
    // looked for once more. One that comes later sets the event again.
    WSAResetEvent(reinterpret_cast<WSAEVENT>(waker.event));
    if (::recv(s, bytes, sizeof(bytes), 0) <= 0) return;
  }
}

WaitResult WaitEither(SocketHandle s, Interest interest, const Waker& waker, int timeoutMs) {
  WaitItem item;
  item.socket = s;
  item.interest = interest;
  return WaitMany(&item, 1, waker, timeoutMs);
}

bool AttachSocketEvent(SocketHandle s, SocketEvent* event) {
  DetachSocketEvent(event);
  if (s == kInvalidSocket) return false;
  WSAEVENT handle = WSACreateEvent();
  if (handle == WSA_INVALID_EVENT) return false;
  if (WSAEventSelect(Sock(s), handle, FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT) != 0) {
    WSACloseEvent(handle);
    return false;
  }
  event->handle = reinterpret_cast<std::uintptr_t>(handle);
  event->peerEnded = false;
  return true;
}

void DetachSocketEvent(SocketEvent* event) {
  event->peerEnded = false;
  if (event->handle == 0) return;
  WSACloseEvent(reinterpret_cast<WSAEVENT>(event->handle));
  event->handle = 0;
}

namespace {

// WSAPoll on the sockets and the waker's socket.
WaitResult PollMany(WaitItem* items, std::size_t count, const Waker& waker, int timeoutMs) {
  // The worker calls this for every pass: no allocation for the usual few.
  constexpr std::size_t kOnStack = 17;
  WSAPOLLFD stackFds[kOnStack];
  std::size_t stackItems[kOnStack];
  std::vector<WSAPOLLFD> heapFds;
  std::vector<std::size_t> heapItems;
  WSAPOLLFD* fds = stackFds;
  std::size_t* itemOf = stackItems;
  if (count + 1 > kOnStack) {
    heapFds.resize(count + 1);
    heapItems.resize(count + 1);
    fds = heapFds.data();
    itemOf = heapItems.data();
  }
  std::size_t used = 0;
  const bool withWaker = waker.readHandle != kInvalidSocket;
  if (withWaker) {
    fds[used] = WSAPOLLFD{};
    fds[used].fd = Sock(waker.readHandle);
    fds[used++].events = POLLRDNORM;
  }
  const std::size_t first = used;
  for (std::size_t i = 0; i < count; ++i) {
    items[i].ready = false;
    if (items[i].socket == kInvalidSocket) continue;
    fds[used] = WSAPOLLFD{};
    fds[used].fd = Sock(items[i].socket);
    fds[used].events = POLLRDNORM;
    if (items[i].interest == Interest::kWrite) fds[used].events = POLLWRNORM;
    if (items[i].interest == Interest::kReadOrWrite) fds[used].events = POLLRDNORM | POLLWRNORM;
    itemOf[used++] = i;
  }
  if (used == 0) {
    ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return WaitResult::kTimeout;
  }
  int n = WSAPoll(fds, static_cast<ULONG>(used), timeoutMs < 0 ? -1 : timeoutMs);
  if (n == 0) return WaitResult::kTimeout;
  if (n < 0) return WaitResult::kError;
  for (std::size_t k = first; k < used; ++k) items[itemOf[k]].ready = fds[k].revents != 0;
  return withWaker && fds[0].revents != 0 ? WaitResult::kWoken : WaitResult::kReady;
}

// The wait on the sockets' events and the waker's: one call, where WSAPoll
// costs an ioctl, a wait and the completion of the ioctl. The waker comes
// last, so a socket that is ready with it is still seen. Each event that
// is set is read and reset with WSAEnumNetworkEvents; anything that
// happened makes its item ready (its owner finds out what by reading or
// writing: room after a send that would have blocked counts too, since that
// happens once and an owner that waits for it must not miss it). The peer's
// close is told once as well, perhaps with the last data: it keeps its item
// ready until the socket's event is detached, as a poll would, for an owner
// that reads in pieces.
WaitResult WaitOnEvents(WaitItem* items, std::size_t count, const Waker& waker, int timeoutMs) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  std::size_t itemOf[MAXIMUM_WAIT_OBJECTS];
  DWORD used = 0;
  bool ended = false;  // a peer's close seen by an earlier wait: ready at once
  for (std::size_t i = 0; i < count; ++i) {
    items[i].ready = false;
    if (items[i].socket == kInvalidSocket) continue;
    handles[used] = reinterpret_cast<HANDLE>(items[i].event->handle);
    itemOf[used++] = i;
    if (items[i].event->peerEnded) items[i].ready = ended = true;
  }
  const DWORD wakerAt = used;
  handles[used++] = reinterpret_cast<HANDLE>(waker.event);
  const DWORD waitMs = ended ? 0 : timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  DWORD got = WaitForMultipleObjects(used, handles, FALSE, waitMs);
  if (got == WAIT_TIMEOUT) return ended ? WaitResult::kReady : WaitResult::kTimeout;
  if (got >= WAIT_OBJECT_0 + used) return WaitResult::kError;
  WaitResult result = WaitResult::kReady;
  // The wait names the first handle set; the ones after it are asked
  // without waiting.
  for (DWORD at = got - WAIT_OBJECT_0; at < used;) {
    if (at == wakerAt) {
      result = WaitResult::kWoken;
    } else {
      WaitItem& item = items[itemOf[at]];
      WSANETWORKEVENTS happened{};
      const bool read = WSAEnumNetworkEvents(Sock(item.socket), handles[at], &happened) == 0;
      if (read && (happened.lNetworkEvents & FD_CLOSE) != 0) item.event->peerEnded = true;
      item.ready = item.ready || !read || happened.lNetworkEvents != 0;
    }
    if (++at == used) break;
    const DWORD next = WaitForMultipleObjects(used - at, handles + at, FALSE, 0);
    if (next >= WAIT_OBJECT_0 + (used - at)) break;
    at += next - WAIT_OBJECT_0;
  }
  return result;
}

bool EveryItemHasAnEvent(const WaitItem* items, std::size_t count, const Waker& waker) {
  if (waker.event == 0 || count + 1 > MAXIMUM_WAIT_OBJECTS) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (items[i].socket == kInvalidSocket) continue;
    if (items[i].event == nullptr || items[i].event->handle == 0) return false;
  }
  return true;
}

}  // namespace

WaitResult WaitMany(WaitItem* items, std::size_t count, const Waker& waker, int timeoutMs) {
  if (EveryItemHasAnEvent(items, count, waker)) return WaitOnEvents(items, count, waker, timeoutMs);
  return PollMany(items, count, waker, timeoutMs);
}

namespace {

// Whether standard error's handle is a console, asked of the system only
// when the handle changes (at the first line, or while a test captures
// standard error): the C library's _write asks at every call for the null
// device or a console (under wine a call into the server, two for the two
// lines of every connection attempt). Any thread.
class ConsoleCheck {
 public:
  bool IsConsole(HANDLE handle) EXCLUDES(mutex) {
    MutexLock lock(&mutex);
    if (handle != checked) {
      DWORD mode = 0;
      console = GetConsoleMode(handle, &mode) != 0;
      checked = handle;
    }
    return console;
  }

 private:
  Mutex mutex;
  HANDLE checked GUARDED_BY(mutex) = INVALID_HANDLE_VALUE;
  bool console GUARDED_BY(mutex) = false;
};

// Through the C library's descriptor, which writes to a console as it should.
void WriteThroughDescriptor(const std::string& text) {
  const int fd = _fileno(stderr);
  std::size_t written = 0;
  while (fd >= 0 && written < text.size()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size() - written, 1u << 20));
    const int n = _write(fd, text.data() + written, chunk);
    if (n <= 0) return;  // nowhere to write: the line is lost, as fprintf's would be
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

void WriteStandardError(const std::string& text) {
  // Never destroyed: a thread may still write a line while the process exits.
  static ConsoleCheck* const consoleCheck = new ConsoleCheck;
  const int fd = _fileno(stderr);
  // The descriptor's handle, looked up in the C library's table (no call
  // into the system); -2 when standard error has none.
  const intptr_t osHandle = fd < 0 ? -1 : _get_osfhandle(fd);
  if (osHandle == -1 || osHandle == -2) return;  // nowhere to write, as for fprintf
  const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
  if (consoleCheck->IsConsole(handle)) {
    WriteThroughDescriptor(text);
    return;
  }
  // A pipe, a file or the null device: the line ends of the descriptor's
  // text mode, in which the C library opens it (LF as CR LF), in one write.
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(handle, bytes.data() + written, chunk, &n, nullptr) || n == 0) return;
    written += n;
  }
}

std::filesystem::path QueryExecutablePath() {
  wchar_t buffer[MAX_PATH];  // 260 units: a longer path arrives cut short
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0) return std::filesystem::path();
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace zq::platform
