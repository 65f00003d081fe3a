#pragma once
// The operations that differ between Windows (Winsock, GetModuleFileNameW) and
// POSIX. Everything above this layer is platform-neutral: it never sees errno
// or WSAGetLastError, only the small SocketResult enum.

#include <cstddef>
#include <cstdint>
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

// Makes sure the socket layer is initialised (WSAStartup on Windows). Cheap
// and idempotent; the process calls it before its first socket operation.
void InitSockets();

// Resolves host:port (AF_UNSPEC, SOCK_STREAM) and connects to the first
// address that accepts within timeoutMs (negative: no limit). Returns the
// socket in blocking mode, or kInvalidSocket. lookupFailed is set when the
// address lookup itself failed.
SocketHandle ConnectTcp(const char* host, int port, int timeoutMs, bool* lookupFailed);

void CloseSocket(SocketHandle s);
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

// Full path of the running executable; empty when the OS gives none.
std::filesystem::path QueryExecutablePath();

}  // namespace zq::platform
