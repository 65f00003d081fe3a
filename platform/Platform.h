#pragma once
// The operations that differ between Windows (Winsock, GetModuleFileNameW) and
// POSIX. Everything above this layer is platform-neutral: it never sees errno
// or WSAGetLastError, only the small SocketResult enum.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zq::platform {

// A socket handle wide enough for both SOCKET (UINT_PTR) and a POSIX fd.
using SocketHandle = std::uintptr_t;
extern const SocketHandle kInvalidSocket;

// How a socket call ended, translated once from the OS error code.
enum class SocketResult {
  kOk,          // the call transferred at least one byte / succeeded
  kWouldBlock,  // non-blocking call with nothing to do now (would-block, in-progress)
  kClosed,      // the peer closed (a receive or send returned 0)
  kError,       // any other failure
  kTimeout,     // a wait ran out of time
};

// Why a socket call failed, as far as the system's error code tells:
// translated once, here, so that the layers above can say why a connection
// failed without seeing errno or WSAGetLastError.
enum class NetError {
  kNone,
  kRefused,      // nothing listens there
  kUnreachable,  // no route, host or network down, name not resolved
  kTimeout,      // the connect took too long
  kReset,        // the connection was reset or aborted
  kOther,
};
// The reason of the calling thread's latest failed ConnectTcp, StartConnect,
// FinishConnect, Receive or Send (kNone before the first). Thread-local, so
// a thread reads only its own calls' reason.
NetError LastNetError();
// Records error as the calling thread's latest, as a failed call above
// would: for a stand-in of ConnectTcp or StartConnect (an environment of the
// controller links that refuses without asking the system).
void SetLastNetError(NetError error);

// Makes sure the socket layer is initialised (WSAStartup on Windows). Cheap
// and idempotent; the process calls it before its first socket operation.
void InitSockets();

// A wake-up that another thread can signal to end a wait early. The waiting
// thread waits on readHandle beside its socket; Signal makes it readable
// until Drain. Signal may be called from any thread; Drain only by the thread
// that waits. Both ends are sockets or pipes that WaitEither can watch.
struct Waker {
  SocketHandle readHandle;
  SocketHandle writeHandle;
  // Windows: an event set while readHandle holds a signal, for WaitMany's
  // event wait (see SocketEvent); unused elsewhere.
  std::uintptr_t event;
};
// False when the system gave no handles (the waker then never fires).
bool CreateWaker(Waker* waker);
void CloseWaker(Waker* waker);
void SignalWaker(const Waker& waker);
void DrainWaker(const Waker& waker);

// Resolves host:port (AF_UNSPEC, SOCK_STREAM) and connects to the first
// address that accepts within timeoutMs (negative: no limit). Returns the
// socket in blocking mode, or kInvalidSocket. lookupFailed is set when the
// address lookup itself failed.
// A signal of waker (when given) ends the connect at once with kInvalidSocket.
SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed,
                        const Waker* waker = nullptr);

// Connecting without blocking, for a thread that waits on many sockets at
// once. StartConnect takes a host in numeric form only: a name needs the
// resolver, which may block, so *needsLookup is set and nothing is started.
// Otherwise it starts a connect on a non-blocking socket and returns it
// (kInvalidSocket when that failed at once). The socket turns writable, or
// shows an error, once the connect has ended; FinishConnect then says how:
// kOk (connected), kWouldBlock (not yet), kError (failed). The socket stays
// non-blocking.
//
// refused, when given, is a socket whose connect FinishConnect found refused
// (kRefused), handed back for the next attempt: StartConnect owns it from
// then on. Where the system lets such a socket connect again (Windows
// documents that it does, and making and setting up a socket there costs
// several calls into the system: under wine, several wake-ups at every
// retry), the new connect is made on it, and returned; otherwise, or when
// that connect fails at once, it is closed and a new socket made.
// RefusedSocketsConnectAgain tells whether keeping one is worth it.
SocketHandle StartConnect(const char* host, int port, bool* needsLookup, SocketHandle refused = kInvalidSocket);
SocketResult FinishConnect(SocketHandle s);
bool RefusedSocketsConnectAgain();

void CloseSocket(SocketHandle s);
// A second handle of the same connection, owned by the caller, who closes it
// with CloseSocket; kInvalidSocket when the system gave none. A writer that
// holds its own handle can never write to another connection that happens
// to get the first handle's number once the first owner has closed it.
SocketHandle DuplicateSocket(SocketHandle s);
// Wakes any thread waiting on the socket and ends both directions, but keeps
// the handle (and its number) valid until CloseSocket.
void ShutdownSocket(SocketHandle s);
bool SetNonBlocking(SocketHandle s, bool on);
bool SetNoDelay(SocketHandle s);

// Waits until the socket is readable (or writable); timeoutMs < 0 waits
// without a limit, 0 only checks. Returns kOk, kTimeout or kError. The
// invalid handle gives kError without touching anything.
SocketResult WaitReadable(SocketHandle s, int timeoutMs);
SocketResult WaitWritable(SocketHandle s, int timeoutMs);

// One recv/send call. On kOk, *transferred holds the byte count (> 0).
SocketResult Receive(SocketHandle s, void* buffer, std::size_t size, std::size_t* transferred);
SocketResult Send(SocketHandle s, const void* data, std::size_t size, std::size_t* transferred);

// Turns on TCP keep-alive: the first probe after idleSeconds without traffic,
// then one every intervalSeconds, and the connection fails after count
// unanswered probes. False when the system refused any part of it.
bool SetKeepAlive(SocketHandle s, int idleSeconds, int intervalSeconds, int count);

enum class WaitResult {
  kReady,    // the socket is readable (or writable, or has an error to report)
  kWoken,    // the waker was signalled
  kTimeout,  // the time ran out
  kError,    // the wait itself failed
};
// What a wait watches the socket for.
enum class Interest { kRead, kWrite, kReadOrWrite };
// Waits until s is ready as interest says (an error or a hang-up counts as
// ready) or the waker is signalled; timeoutMs < 0 waits without a limit. An
// invalid s waits on the waker alone. The waker wins when both are ready.
WaitResult WaitEither(SocketHandle s, Interest interest, const Waker& waker, int timeoutMs);
inline WaitResult WaitEither(SocketHandle s, bool forWrite, const Waker& waker, int timeoutMs) {
  return WaitEither(s, forWrite ? Interest::kWrite : Interest::kRead, waker, timeoutMs);
}

// An open socket's readiness as a system event that a wait can watch. On
// Windows (WSAEventSelect) a wait on events is one call to the system, where
// a poll is several (and under wine each is a round trip through its
// server); on POSIX poll is that one call and this holds nothing. The
// socket's owner attaches it once the socket is open and non-blocking (the
// socket then stays non-blocking) and detaches it after closing the socket.
struct SocketEvent {
  std::uintptr_t handle = 0;
  // The system tells of the peer's close once, where a poll keeps saying
  // so; the wait remembers it and reports the socket ready until it is
  // closed, so an owner that stopped reading early still finds the end.
  bool peerEnded = false;
};
// False when the system refused (waits on the socket then poll it).
bool AttachSocketEvent(SocketHandle s, SocketEvent* event);
void DetachSocketEvent(SocketEvent* event);

// One socket of a WaitMany: what to watch it for, and whether it was ready.
struct WaitItem {
  SocketHandle socket = kInvalidSocket;
  Interest interest = Interest::kRead;
  // The socket's attached event, if any: when every item has one, the wait
  // watches the events, and an item is ready when anything happened on its
  // socket (data, room after a send that would have blocked, a close).
  SocketEvent* event = nullptr;
  bool ready = false;  // set by WaitMany: ready as interest says, or an error or hang-up
};
// Waits until any of the sockets is ready or the waker is signalled;
// timeoutMs < 0 waits without a limit. Sets each item's ready flag. Returns
// kWoken when the waker fired (ready flags are set all the same), kReady when
// only sockets are, kTimeout or kError. Invalid sockets are left out.
WaitResult WaitMany(WaitItem* items, std::size_t count, const Waker& waker, int timeoutMs);

// Opens a file for appending, made when missing (on Windows shared, so that
// an operator can read it while the plugin writes); null when it cannot be.
std::FILE* OpenForAppend(const std::filesystem::path& path);

// Makes the calling thread yield to every other thread of the system
// whenever both could run: for work that nobody waits for (the log
// writer), so that it never delays a key press or a report. False when
// the system refused.
bool MakeThreadBackground();

// A pointer per thread in a process-wide slot, cheap to read everywhere.
// Under mingw a thread_local variable is emulated: each access takes a lock
// and two calls into the system, which a report flood paid per host message.
// A hot path keeps the address of its thread's data in a slot instead. A
// slot lasts as long as the process; a thread's value starts out null.
using ThreadSlot = std::uint32_t;
inline constexpr ThreadSlot kNoThreadSlot = 0xFFFFFFFFu;
// kNoThreadSlot when the system has none left.
ThreadSlot NewThreadSlot();
// REQUIRES: slot came from NewThreadSlot.
void* GetThreadSlot(ThreadSlot slot);
void SetThreadSlot(ThreadSlot slot, void* value);

// Gives memory the process has freed back to the system, where the C
// library keeps it otherwise: after a rare burst (a venue's media library
// of megabytes, parsed and forwarded) the plugin returns to its usual size.
// Costs a walk of the heap: for rare moments only. Any thread.
void ReturnFreedMemory();

// Writes text (whole lines) to standard error with one call into the system.
// The C library under Windows writes what fprintf formats for unbuffered
// standard error a character at a time, and when standard error is a pipe or
// the null device (as programs that start a plugin give it) each character is
// a call into the system: the two lines of every connection attempt cost some
// ninety, under wine the plugin's only wake-ups while a controller was away.
// Line ends are the C library's (CR LF under Windows). Any thread.
void WriteStandardError(const std::string& text);

// Which build this is, for the log: "Windows x86-64" or "Linux".
const char* BuildDescription();

// Full path of the running executable; empty when the OS gives none.
std::filesystem::path QueryExecutablePath();

}  // namespace zq::platform
