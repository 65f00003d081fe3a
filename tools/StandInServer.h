#pragma once
// StandInServer: a loopback WebSocket server that plays a peer of the plugin
// in tests and in the demo: the Stream Deck application (the host) or the
// Zentriq controller. It records every text it receives, can send texts,
// binary messages and pings, and can close the connection. It runs its own
// thread; every public operation may be called from any thread. Destroying it
// stops the server and joins its thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zq::tools {

class StandInServer {
 public:
  // Called on the server thread for every received text, after it is recorded.
  using Responder = std::function<void(StandInServer& server, const std::string& text)>;

  // port 0 lets the OS pick a free loopback port.
  explicit StandInServer(uint16_t port = 0);
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  // False when the port could not be bound.
  bool Listening() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  std::string Url() const;

  void SetResponder(Responder responder);

  // Waiting, each with a deadline: true when the condition holds in time.
  bool WaitForConnection(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForDisconnection(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForMessageCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Until ConnectionsOpened() or PingsReceived() reaches count.
  bool WaitForConnectionsOpened(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForPings(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for a received text (counting from index `from`) for which pred is
  // true; returns its index, or -1.
  long WaitForMessage(const std::function<bool(const std::string&)>& pred, std::size_t from = 0,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<std::string> Messages() const;
  // When each text of Messages() arrived.
  std::vector<std::chrono::steady_clock::time_point> MessageTimes() const;
  // Pings from the peer, and whether they are answered (default yes; a
  // silent peer answers nothing).
  int PingsReceived() const;
  void SetAnswerPings(bool answer);
  std::size_t MessageCount() const;
  void ClearMessages();
  bool Connected() const;
  int ConnectionsOpened() const;
  std::string LastOrigin() const;
  std::string LastResource() const;

  // To the most recent open connection; false when there is none.
  bool SendText(const std::string& text);
  bool SendBinary(const std::string& bytes);
  bool Ping(const std::string& payload);
  bool Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace zq::tools
