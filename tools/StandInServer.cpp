/*
 * Runs a WebSocket server on a loopback port in its own thread, records what clients do, and lets
 * a test wait for it or answer. Handlers on the server thread update the shared state in Impl
 * under mu and notify changed; the Wait methods sleep on that condition, and the getters return
 * copies taken under the lock. Outgoing operations travel the other way, through OnServerThread,
 * to the most recently opened connection. A responder runs on the server thread itself and may
 * send from there.
 */
#include "tools/StandInServer.h"

#include <atomic>
#include <future>
#include <thread>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace zq::tools {

using Server = websocketpp::server<websocketpp::config::asio>;

// Handlers capture a plain pointer to this object, so it has to outlive the server thread; the
// destructor's join sees to that.
struct StandInServer::Impl {
  Server server;
  std::thread thread;
  // Set by the server thread itself; atomic because callers on any thread
  // compare against it to learn whether they are on the server thread.
  std::atomic<std::thread::id> serverThreadId{};

  mutable std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::vector<std::string> messages;
  // Runs parallel to messages: entry i is the arrival time of message i. The two are appended and
  // cleared together under one lock.
  std::vector<std::chrono::steady_clock::time_point> messageTimes;
  int pingsReceived = 0;
  bool answerPings = true;
  // A weak handle: it does not keep the connection alive, and connected says whether it may be
  // used.
  websocketpp::connection_hdl current;
  bool connected = false;
  // Counts up over the server's life and does not fall when a connection closes, so a reconnect
  // can be told from the first connect.
  int opened = 0;
  std::string lastOrigin;
  std::string lastResource;
  Responder responder;
};

StandInServer::StandInServer(uint16_t port) : impl_(std::make_unique<Impl>()) {
  Server& s = impl_->server;
  s.clear_access_channels(websocketpp::log::alevel::all);
  s.clear_error_channels(websocketpp::log::elevel::all);
  s.init_asio();
  // Lets a new server take a fixed port again while old connections on it are still in TIME_WAIT.
  s.set_reuse_addr(true);
  Impl* impl = impl_.get();
  // A newer connection replaces current without closing the older one, which from then on is no
  // longer the target of sends.
  s.set_open_handler([impl](websocketpp::connection_hdl h) {
    std::string origin, resource;
    auto con = impl->server.get_con_from_hdl(h);
    origin = con->get_request_header("Origin");
    resource = con->get_resource();
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->current = h;
    impl->connected = true;
    impl->opened++;
    impl->lastOrigin = origin;
    impl->lastResource = resource;
    impl->changed.notify_all();
  });
  auto onGone = [impl](websocketpp::connection_hdl h) {
    std::lock_guard<std::mutex> lock(impl->mu);
    // Handles have no equality operator; neither ordering before the other means they name the
    // same connection. If A opened, then B, and A closes late, connected must stay true for B.
    if (!impl->current.owner_before(h) && !h.owner_before(impl->current)) impl->connected = false;
    impl->changed.notify_all();
  };
  s.set_ping_handler([impl](websocketpp::connection_hdl, std::string) {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->pingsReceived++;
    impl->changed.notify_all();
    // Returning false makes websocketpp hold back the pong, which lets a test play a server that
    // has gone silent.
    return impl->answerPings;
  });
  s.set_close_handler(onGone);
  s.set_fail_handler(onGone);
  // The message is recorded before the responder runs, so a responder already finds it in
  // Messages.
  s.set_message_handler([this, impl](websocketpp::connection_hdl, Server::message_ptr msg) {
    Responder responder;
    std::string text = msg->get_payload();
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->messages.push_back(text);
      impl->messageTimes.push_back(std::chrono::steady_clock::now());
      responder = impl->responder;
      impl->changed.notify_all();
    }
    // Called on a copy with mu released: the responder may call SendText, which locks mu again,
    // and a std::mutex cannot be locked twice by one thread.
    if (responder) responder(*this, text);
  });
  websocketpp::lib::error_code ec;
  // A failure here or in the next steps returns before the thread is created; the destructor
  // recognises that by the thread not being joinable.
  s.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return;
  s.start_accept(ec);
  if (ec) return;
  auto endpoint = s.get_local_endpoint(ec);
  if (ec) return;
  port_ = endpoint.port();
  impl_->thread = std::thread([impl] {
    // Stored before run handles its first event, so a responder's sends already find the right id.
    impl->serverThreadId.store(std::this_thread::get_id());
    // An exception leaving a thread's function would terminate the whole process.
    try {
      impl->server.run();
    } catch (...) {
    }
  });
}

// Must not run on the server thread, for instance from a responder, because the thread would then
// have to join itself.
StandInServer::~StandInServer() {
  if (!impl_->thread.joinable()) return;
  // The acceptor belongs to the server thread: stop it there.
  Impl* impl = impl_.get();
  asio::post(impl->server.get_io_service(), [impl] {
    websocketpp::lib::error_code ec;
    impl->server.stop_listening(ec);
    // Stops the event loop without waiting for close handshakes, so run returns and the join below
    // can finish.
    impl->server.stop();
  });
  impl_->thread.join();
}

std::string StandInServer::Url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

void StandInServer::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->responder = std::move(responder);
}

// Looks at the present state: it returns at once when a client is already connected, and misses a
// connection that came and went before the call.
bool StandInServer::WaitForConnection(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connected; });
}

bool StandInServer::WaitForDisconnection(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return !impl_->connected; });
}

// The count is that of the stored messages, so ClearMessages starts it again from zero.
bool StandInServer::WaitForMessageCount(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->messages.size() >= count; });
}

bool StandInServer::WaitForConnectionsOpened(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->opened >= count; });
}

bool StandInServer::WaitForPings(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->pingsReceived >= count; });
}

// Returns the index in messages of the first match at or after from, or -1 at the deadline.
// Passing the last result plus one finds the next match; ClearMessages makes earlier indexes
// meaningless. The predicate runs with mu held, so it must not call methods of this server that
// lock it.
long StandInServer::WaitForMessage(const std::function<bool(const std::string&)>& pred, std::size_t from,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  long found = -1;
  impl_->changed.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < impl_->messages.size(); ++i) {
      if (pred(impl_->messages[i])) {
        found = static_cast<long>(i);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> StandInServer::Messages() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->messages;
}

std::size_t StandInServer::MessageCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->messages.size();
}

void StandInServer::ClearMessages() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->messages.clear();
  impl_->messageTimes.clear();
}

bool StandInServer::Connected() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->connected;
}

int StandInServer::ConnectionsOpened() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->opened;
}

std::string StandInServer::LastOrigin() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->lastOrigin;
}

std::string StandInServer::LastResource() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->lastResource;
}

namespace {

// Without an open connection the result is an empty handle, which websocketpp reports as an error,
// so the operations below return false instead of throwing.
websocketpp::connection_hdl CurrentIfOpen(StandInServer::Impl* impl) {
  std::lock_guard<std::mutex> lock(impl->mu);
  return impl->connected ? impl->current : websocketpp::connection_hdl();
}

// websocketpp's connection state is owned by the server thread: every
// operation on a connection runs there. A caller on that thread (a
// responder) runs it at once; any other caller waits for its result.
bool OnServerThread(StandInServer::Impl* impl, std::function<bool(websocketpp::connection_hdl)> operation) {
  // Waiting here would block the very thread that has to run the posted work, so a responder's
  // call runs directly.
  if (std::this_thread::get_id() == impl->serverThreadId.load()) return operation(CurrentIfOpen(impl));
  // Shared with the posted work, which may still run after the caller has given up waiting and
  // must then find a living promise.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  asio::post(impl->server.get_io_service(), [impl, operation, done] { done->set_value(operation(CurrentIfOpen(impl))); });
  // After ten seconds the answer is false, yet the operation stays queued and may still take
  // place.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  return result.get();
}

}  // namespace

// True means websocketpp accepted the message for sending, not that the client has received it.
// The text is captured by value because the work may outlast this call.
bool StandInServer::SendText(const std::string& text) {
  Impl* impl = impl_.get();
  return OnServerThread(impl, [impl, text](websocketpp::connection_hdl h) {
    websocketpp::lib::error_code ec;
    impl->server.send(h, text, websocketpp::frame::opcode::text, ec);
    return !ec;
  });
}

bool StandInServer::SendBinary(const std::string& bytes) {
  Impl* impl = impl_.get();
  return OnServerThread(impl, [impl, bytes](websocketpp::connection_hdl h) {
    websocketpp::lib::error_code ec;
    impl->server.send(h, bytes, websocketpp::frame::opcode::binary, ec);
    return !ec;
  });
}

// The outcome covers the sending alone; a pong from the client is not awaited.
bool StandInServer::Ping(const std::string& payload) {
  Impl* impl = impl_.get();
  return OnServerThread(impl, [impl, payload](websocketpp::connection_hdl h) {
    websocketpp::lib::error_code ec;
    impl->server.ping(h, payload, ec);
    return !ec;
  });
}

// Begins the close handshake and returns; connected turns false later, in the close handler, so
// follow with WaitForDisconnection when the end matters.
bool StandInServer::Close() {
  Impl* impl = impl_.get();
  return OnServerThread(impl, [impl](websocketpp::connection_hdl h) {
    websocketpp::lib::error_code ec;
    impl->server.close(h, websocketpp::close::status::normal, "", ec);
    return !ec;
  });
}

}  // namespace zq::tools

namespace zq::tools {

// Copied under a lock of its own: a message arriving between this call and Messages makes the two
// results differ in length.
std::vector<std::chrono::steady_clock::time_point> StandInServer::MessageTimes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->messageTimes;
}

int StandInServer::PingsReceived() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->pingsReceived;
}

// Applies to pings that arrive from now on; they are counted whether answered or not.
void StandInServer::SetAnswerPings(bool answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answerPings = answer;
}

}  // namespace zq::tools
