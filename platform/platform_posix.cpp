// POSIX sockets and /proc/self/exe behind the platform interface.

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/AbortableCall.h"
#include "platform/Platform.h"

namespace zq::platform {

// Maps sockets, wake-ups, thread slots and a few process services onto Linux system calls. A
// handle is a descriptor widened to SocketHandle, which Fd narrows again just before a call.
// ConnectTcp runs LookUp, ConnectWithin, AwaitConnect and ConnectSucceeded in one go, while
// StartConnect and FinishConnect split the same work around a wait that the caller makes. When a
// connect, receive or send fails with an errno, Classify turns it into the reason kept per thread
// in lastNetError. Waits that a waker can end come down to WaitMany, which polls the read end of
// the waker's pipe beside the sockets.
const SocketHandle kInvalidSocket = static_cast<SocketHandle>(-1);

namespace {

int Fd(SocketHandle s) { return static_cast<int>(s); }

// The upper bound matters because Fd narrows to int: a wider value would be cut down to some other
// descriptor's number.
bool IsValid(SocketHandle s) { return s != kInvalidSocket && s <= static_cast<SocketHandle>(INT_MAX); }

// Successful calls leave this untouched, so it is meaningful only right after a call has reported
// failure.
thread_local NetError lastNetError = NetError::kNone;

NetError Classify(int err) {
  switch (err) {
    case ECONNREFUSED:
      return NetError::kRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
      return NetError::kUnreachable;
    case ETIMEDOUT:
      return NetError::kTimeout;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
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

// A would-block outcome returns before lastNetError is written, so an idle non-blocking socket
// does not overwrite the reason of an earlier failure.
SocketResult FromErrno(int err) {
  if (err == EWOULDBLOCK || err == EAGAIN || err == EINPROGRESS) return SocketResult::kWouldBlock;
  lastNetError = Classify(err);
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
    // A signal handler that interrupts poll is no result of the wait, so the loop polls again.
    if (errno != EINTR) return SocketResult::kError;
  }
}

// Waits for the connect in progress on fd to finish; the waker, when given,
// ends the wait early (a failed connect).
bool AwaitConnect(int fd, int timeoutMs, const Waker* waker) {
  const SocketHandle s = static_cast<SocketHandle>(fd);
  if (waker != nullptr) {
    const WaitResult result = WaitEither(s, true, *waker, timeoutMs);
    // A wake-up is recorded as kOther, since neither the peer nor the clock ended the connect.
    // Failed returns false, so the expression both stores the reason and yields the result.
    return result == WaitResult::kReady || Failed(result == WaitResult::kTimeout ? NetError::kTimeout : NetError::kOther);
  }
  const SocketResult result = WaitFor(s, POLLOUT, timeoutMs);
  return result == SocketResult::kOk || Failed(result == SocketResult::kTimeout ? NetError::kTimeout : NetError::kOther);
}

// True when the connect that fd waited for succeeded; otherwise records why.
bool ConnectSucceeded(int fd) {
  // SO_ERROR hands over the pending error of the socket and clears it, so one failure can be read
  // only once. It is also 0 while a connect is still in progress, so callers first wait until the
  // socket has something to report.
  int err = 0;
  socklen_t errLen = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) return Failed(Classify(errno));
  return err == 0 || Failed(Classify(err));
}

// Makes a connect that can time out or be woken by switching the socket to non-blocking for its
// duration. With neither a limit nor a waker, a plain blocking connect does the job without
// touching the flags.
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeoutMs, const Waker* waker) {
  if (timeoutMs < 0 && waker == nullptr) return ::connect(fd, addr, len) == 0 || Failed(Classify(errno));
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Failed(NetError::kOther);
  bool ok = ::connect(fd, addr, len) == 0;
  if (!ok) {
    // EINPROGRESS is the normal start of a non-blocking connect; any other error is final and must
    // be classified before another call changes errno.
    if (errno != EINPROGRESS) {
      Failed(Classify(errno));
    } else if (AwaitConnect(fd, timeoutMs, waker)) {
      ok = ConnectSucceeded(fd);
    }
  }
  // The original flags go back even after a failed connect. A connected socket that cannot be
  // restored counts as a failure, because ConnectTcp promises blocking mode.
  return ::fcntl(fd, F_SETFL, flags) == 0 && ok;
}

// The stream addresses of host:port in any family: a numeric host only, or
// also a name looked up so that the waker may end the wait (*lookupFailed
// when that lookup failed rather than ended). Null when there are none.
addrinfo* LookUp(const char* host, int port, bool numericOnly, const Waker* waker, bool* lookupFailed) {
  // Sixteen bytes hold any int: the longest, -2147483648, takes 11 characters and the terminator.
  char portText[16];
  std::snprintf(portText, sizeof(portText), "%d", port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  *lookupFailed = false;
  if (numericOnly) return ResolveNumeric(host, portText, hints, AI_NUMERICHOST, &::getaddrinfo);
  bool aborted = false;
  addrinfo* results =
      ResolveAbortable(host, portText, hints, AI_NUMERICHOST, &::getaddrinfo, &::freeaddrinfo, waker, &aborted);
  *lookupFailed = results == nullptr && !aborted;
  return results;
}

}  // namespace

void InitSockets() {}

NetError LastNetError() { return lastNetError; }

void SetLastNetError(NetError error) { lastNetError = error; }

const char* BuildDescription() { return "Linux"; }

bool MakeThreadBackground() {
  sched_param param{};
  // SCHED_IDLE accepts only a static priority of 0, which the zeroed param supplies. The call
  // returns its error number directly instead of setting errno.
  return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

// The "e" in the mode sets close-on-exec, so a child program does not inherit the open file.
std::FILE* OpenForAppend(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ae"); }

ThreadSlot NewThreadSlot() {
  pthread_key_t key;
  // No destructor is registered, so whoever stores a pointer in the slot must release what it
  // points to before the thread ends.
  if (pthread_key_create(&key, nullptr) != 0 || key >= kNoThreadSlot) return kNoThreadSlot;
  return static_cast<ThreadSlot>(key);
}

void* GetThreadSlot(ThreadSlot slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

void SetThreadSlot(ThreadSlot slot, void* value) { pthread_setspecific(static_cast<pthread_key_t>(slot), value); }

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  // The 0 asks for no spare room to be kept at the top of the heap.
  malloc_trim(0);
#endif
}

SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed, const Waker* waker) {
  addrinfo* results = LookUp(host, port, /*numericOnly=*/false, waker, lookupFailed);
  if (results == nullptr) {
    // A lookup that failed is told as kUnreachable; one that the waker ended leaves lookupFailed
    // false and becomes kOther.
    Failed(*lookupFailed ? NetError::kUnreachable : NetError::kOther);
    return kInvalidSocket;
  }
  SocketHandle found = kInvalidSocket;
  // Each address gets the full timeoutMs: two silent addresses with a limit of 3000 can take about
  // 6000 ms. An undrained waker stays readable, so it also cuts short the waits for the addresses
  // that follow.
  for (addrinfo* p = results; p != nullptr; p = p->ai_next) {
    int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) continue;
    if (ConnectWithin(fd, p->ai_addr, p->ai_addrlen, timeoutMs, waker)) {
      found = static_cast<SocketHandle>(fd);
      break;
    }
    ::close(fd);
  }
  ::freeaddrinfo(results);
  return found;
}

// POSIX leaves a socket whose connect failed unspecified: a new one each time.
bool RefusedSocketsConnectAgain() { return false; }

SocketHandle StartConnect(const char* host, int port, bool* needsLookup, SocketHandle refused) {
  // The refused socket belongs to this function from the call on, so it is closed before any path
  // can return.
  if (IsValid(refused)) ::close(Fd(refused));
  bool lookupFailed = false;
  addrinfo* results = LookUp(host, port, /*numericOnly=*/true, nullptr, &lookupFailed);
  *needsLookup = results == nullptr;
  if (results == nullptr) return kInvalidSocket;
  // A numeric host needs no walk through alternatives, so only the first result is tried.
  int fd = ::socket(results->ai_family, results->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, results->ai_protocol);
  bool started = fd >= 0 && (::connect(fd, results->ai_addr, results->ai_addrlen) == 0 || errno == EINPROGRESS);
  // errno still belongs to the socket or connect call here; freeing the results or closing the
  // descriptor first could replace it.
  if (!started) Failed(Classify(errno));
  ::freeaddrinfo(results);
  if (started) return static_cast<SocketHandle>(fd);
  if (fd >= 0) ::close(fd);
  return kInvalidSocket;
}

SocketResult FinishConnect(SocketHandle s) {
  if (!IsValid(s)) return SocketResult::kError;
  pollfd pfd{Fd(s), POLLOUT, 0};
  // Polling comes before SO_ERROR because a connect still under way shows no error yet and would
  // pass for a success.
  if (::poll(&pfd, 1, 0) == 0) return SocketResult::kWouldBlock;
  if (!ConnectSucceeded(Fd(s))) return SocketResult::kError;
  // No pending error is not enough: the socket must also be writable, otherwise the connect counts
  // as failed.
  if ((pfd.revents & POLLOUT) != 0) return SocketResult::kOk;
  Failed(NetError::kOther);
  return SocketResult::kError;
}

SocketHandle DuplicateSocket(SocketHandle s) {
  if (s == kInvalidSocket) return kInvalidSocket;
  // The copy shares its open file description with s, so O_NONBLOCK set through one handle applies
  // to both. Close-on-exec belongs to the descriptor and is set anew here.
  const int copy = ::fcntl(Fd(s), F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? kInvalidSocket : static_cast<SocketHandle>(copy);
}

void CloseSocket(SocketHandle s) {
  if (IsValid(s)) ::close(Fd(s));
}

void ShutdownSocket(SocketHandle s) {
  // This acts on the connection rather than the descriptor, so handles made by DuplicateSocket are
  // shut down too.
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

// size must be above zero: a recv of no bytes returns 0, which would be reported as kClosed.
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

// A kOk may cover only part of the data, so the caller goes on from *transferred.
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

bool SetKeepAlive(SocketHandle s, int idleSeconds, int intervalSeconds, int count) {
  if (!IsValid(s)) return false;
  const int on = 1;
  bool ok = ::setsockopt(Fd(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0;
  // The call stands before "&& ok" so that every option is tried even after one was refused, while
  // a single refusal still makes the result false.
  ok = ::setsockopt(Fd(s), IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof(idleSeconds)) == 0 && ok;
  ok = ::setsockopt(Fd(s), IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof(intervalSeconds)) == 0 && ok;
  return ::setsockopt(Fd(s), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) == 0 && ok;
}

// A non-blocking pipe: a signal is one byte, and a full pipe is signalled
// already, so a failed write needs no handling.
bool CreateWaker(Waker* waker) {
  waker->event = 0;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    // Invalid handles make SignalWaker and DrainWaker return at once and WaitMany leave the waker
    // out.
    waker->readHandle = waker->writeHandle = kInvalidSocket;
    return false;
  }
  waker->readHandle = static_cast<SocketHandle>(fds[0]);
  waker->writeHandle = static_cast<SocketHandle>(fds[1]);
  return true;
}

void CloseWaker(Waker* waker) {
  CloseSocket(waker->readHandle);
  CloseSocket(waker->writeHandle);
  // Resetting the handles makes a second close harmless; otherwise it could hit a descriptor that
  // has since been given to something else.
  waker->readHandle = waker->writeHandle = kInvalidSocket;
}

void SignalWaker(const Waker& waker) {
  if (!IsValid(waker.writeHandle)) return;
  const char one = 1;
  ssize_t n;
  do {
    n = ::write(Fd(waker.writeHandle), &one, 1);
  } while (n < 0 && errno == EINTR);
}

// Empties the pipe, so many signals merge into one wake-up: after 100 signals the reads return 64,
// then 36, then fail with EAGAIN, which ends the loop. This relies on the read end being
// non-blocking.
void DrainWaker(const Waker& waker) {
  if (!IsValid(waker.readHandle)) return;
  char bytes[64];
  ssize_t n;
  do {
    n = ::read(Fd(waker.readHandle), bytes, sizeof(bytes));
  } while (n > 0 || (n < 0 && errno == EINTR));
}

// poll watches the socket itself: no event to attach.
bool AttachSocketEvent(SocketHandle, SocketEvent*) { return true; }
void DetachSocketEvent(SocketEvent*) {}

WaitResult WaitEither(SocketHandle s, Interest interest, const Waker& waker, int timeoutMs) {
  WaitItem item;
  item.socket = s;
  item.interest = interest;
  return WaitMany(&item, 1, waker, timeoutMs);
}

// Lays the waker and the valid sockets out in one pollfd array, then carries the results back to
// the items. The event member of an item is not used here.
WaitResult WaitMany(WaitItem* items, std::size_t count, const Waker& waker, int timeoutMs) {
  // The worker calls this for every pass: no allocation for the usual few.
  constexpr std::size_t kOnStack = 17;
  pollfd stackFds[kOnStack];
  std::size_t stackItems[kOnStack];
  std::vector<pollfd> heapFds;
  std::vector<std::size_t> heapItems;
  pollfd* fds = stackFds;
  std::size_t* itemOf = stackItems;
  // One entry is reserved for the waker, so up to 16 items stay on the stack and 17 move to the
  // heap.
  if (count + 1 > kOnStack) {
    heapFds.resize(count + 1);
    heapItems.resize(count + 1);
    fds = heapFds.data();
    itemOf = heapItems.data();
  }
  std::size_t used = 0;
  const bool withWaker = IsValid(waker.readHandle);
  if (withWaker) fds[used++] = pollfd{Fd(waker.readHandle), POLLIN, 0};
  // Socket entries start at 1 behind a waker and at 0 without one.
  const std::size_t first = used;
  for (std::size_t i = 0; i < count; ++i) {
    items[i].ready = false;
    if (!IsValid(items[i].socket)) continue;
    short events = POLLIN;
    if (items[i].interest == Interest::kWrite) events = POLLOUT;
    if (items[i].interest == Interest::kReadOrWrite) events = POLLIN | POLLOUT;
    // Skipped sockets make the two arrays run apart, so each entry remembers its item. With a
    // waker and items {invalid, descriptor 5}, descriptor 5 lands in fds[1] and itemOf[1] is 1.
    itemOf[used] = i;
    fds[used++] = pollfd{Fd(items[i].socket), events, 0};
  }
  for (;;) {
    int n = ::poll(fds, used, timeoutMs < 0 ? -1 : timeoutMs);
    // The ready flags were cleared while the array was filled, so a timeout leaves them all false.
    if (n == 0) return WaitResult::kTimeout;
    if (n < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kError;
    }
    // Any returned event counts, including POLLERR and POLLHUP, which poll reports without being
    // asked. Flags are set before the waker is looked at, so kWoken loses no socket's readiness.
    for (std::size_t k = first; k < used; ++k) items[itemOf[k]].ready = fds[k].revents != 0;
    return withWaker && fds[0].revents != 0 ? WaitResult::kWoken : WaitResult::kReady;
  }
}

void WriteStandardError(const std::string& text) {
  std::size_t written = 0;
  // Usually one write takes the whole text; after a partial write the loop goes on with the rest.
  // Empty text makes no call.
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // nowhere to write: the line is lost, as fprintf's would be
    }
  }
}

std::filesystem::path QueryExecutablePath() {
  std::error_code ec;
  // The error_code overload reports a failed read of the link through ec instead of throwing, and
  // that becomes the empty path.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace zq::platform
