#include "StreamDeckSDK/HostOutbox.h"

#include <cstring>
#include <random>
#include <utility>

#include "platform/WebSocketMask.h"

namespace zq {

namespace {

// BeforeNextPostOnThisThread's hook.
struct PostHook {
  void (*run)(void* arg) = nullptr;
  void* arg = nullptr;
};

// The Batch scopes open on this thread: how deep, for which outbox, and the
// frames they collected. Per thread because batches belong to the thread
// that posts; a batch frames without taking the outbox's lock and hands its
// frames over in one piece when the outermost scope closes.
struct ThreadBatch {
  int depth = 0;
  const void* outbox = nullptr;
  std::string frames;
  uint64_t rngState = 0;
  std::size_t insertAt = HostOutbox::kNoBatch;  // kNoBatch: append
  // Whether this thread holds its writes back (HoldWrites).
  bool writesHeld = false;
  PostHook beforeNextPost;
  // Where PostComposed builds a text (kept, so no allocation per text).
  std::string composed;
};
// One block per thread, owned (and destroyed with the thread) by this
// thread_local; reached through ThisThreadsBatch, since under mingw every
// access to a thread_local is a lock and two calls into the system.
thread_local ThreadBatch threadBatchStorage;

ThreadBatch& ThisThreadsBatch() {
  // Made once and never freed: a thread may post while the process exits.
  static const platform::ThreadSlot slot = platform::NewThreadSlot();
  if (slot == platform::kNoThreadSlot) return threadBatchStorage;
  if (void* known = platform::GetThreadSlot(slot)) return *static_cast<ThreadBatch*>(known);
  ThreadBatch& batch = threadBatchStorage;
  platform::SetThreadSlot(slot, &batch);
  return batch;
}

void RunBeforeNextPost(ThreadBatch& batch) {
  if (batch.beforeNextPost.run == nullptr || batch.insertAt != HostOutbox::kNoBatch) return;
  const PostHook hook = batch.beforeNextPost;
  batch.beforeNextPost = PostHook{};
  hook.run(hook.arg);
}

// A buffer that a burst grew beyond this is released once written. A held
// pass fills the queue to kHeldBytes and a batch more, which doubles its
// buffer to twice that: the buffer is kept at that size, since freeing and
// growing it again each pass cost a flood of reports a sixth of its time (the
// allocator hands a block this large back to the system, and every pass then
// faults it in again).
constexpr std::size_t kKeptCapacity = 2 * HostOutbox::kHeldBytes;

constexpr int kOpcodeText = 0x1;
constexpr int kOpcodePong = 0xA;

uint64_t SeedFromSystem() {
  std::random_device entropy;
  return ((static_cast<uint64_t>(entropy()) << 32) ^ entropy()) | 1;
}

// xorshift64*: a client must mask each frame with a fresh key; the peer is
// local, so a fast generator seeded from the system will do.
uint32_t NextMaskingKey(uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<uint32_t>((state * 0x2545f4914f6cdd1dull) >> 32);
}

// Writes the header of one masked, final frame of length bytes (at most 14
// bytes) into header; its size. mask: the key's bytes, as they are applied.
std::size_t FrameHeader(uint8_t* header, int opcode, std::size_t length, uint32_t key, uint8_t mask[4]) {
  std::size_t size = 0;
  header[size++] = static_cast<uint8_t>(0x80 | opcode);
  if (length < 126) {
    header[size++] = static_cast<uint8_t>(0x80 | length);
  } else if (length < 65536) {
    header[size++] = 0x80 | 126;
    header[size++] = static_cast<uint8_t>(length >> 8);
    header[size++] = static_cast<uint8_t>(length);
  } else {
    header[size++] = 0x80 | 127;
    for (int shift = 56; shift >= 0; shift -= 8) header[size++] = static_cast<uint8_t>(uint64_t(length) >> shift);
  }
  std::memcpy(mask, &key, 4);
  std::memcpy(header + size, mask, 4);
  return size + 4;
}

// Appends one masked, final frame to out.
void AppendFrame(std::string& out, int opcode, const std::string& payload, uint32_t key) {
  const std::size_t length = payload.size();
  uint8_t header[14];
  uint8_t mask[4];
  const std::size_t size = FrameHeader(header, opcode, length, key, mask);
  const std::size_t start = out.size();
  out.append(reinterpret_cast<const char*>(header), size);
  out.append(payload);
  websocket::ApplyMask(&out[start + size], length, mask);
}

// Frames payload into the thread's batch when that batch is outbox's; false
// when the thread has no batch of it open.
bool FrameIntoBatch(ThreadBatch& batch, const void* outbox, int opcode, const std::string& payload) {
  if (batch.outbox != outbox) return false;
  if (batch.rngState == 0) batch.rngState = SeedFromSystem();
  const uint32_t key = NextMaskingKey(batch.rngState);
  if (batch.insertAt == HostOutbox::kNoBatch) {
    AppendFrame(batch.frames, opcode, payload, key);
    return true;
  }
  std::string frame;
  AppendFrame(frame, opcode, payload, key);
  batch.frames.insert(batch.insertAt, frame);
  batch.insertAt += frame.size();
  return true;
}

// The same for a text of megabytes that would be the batch's first: framed
// in its own string (the header put before it, the mask applied in place),
// which becomes the batch. False when it is not (nothing is done then).
bool FrameOwnedIntoBatch(ThreadBatch& batch, const void* outbox, std::string& payload) {
  if (batch.outbox != outbox || batch.insertAt != HostOutbox::kNoBatch || !batch.frames.empty() ||
      payload.size() <= kKeptCapacity) {
    return false;
  }
  if (batch.rngState == 0) batch.rngState = SeedFromSystem();
  const uint32_t key = NextMaskingKey(batch.rngState);
  const std::size_t length = payload.size();
  uint8_t header[14];
  uint8_t mask[4];
  const std::size_t size = FrameHeader(header, kOpcodeText, length, key, mask);
  payload.insert(0, reinterpret_cast<const char*>(header), size);
  websocket::ApplyMask(&payload[size], length, mask);
  batch.frames.swap(payload);
  return true;
}

void ReleaseIfGrown(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity) {
    std::string().swap(buffer);
  } else {
    buffer.clear();
  }
}

}  // namespace

HostOutbox::Batch::Batch(HostOutbox& outbox) : outbox(outbox) {
  ThreadBatch& batch = ThisThreadsBatch();
  if (batch.depth++ == 0) batch.outbox = &outbox;
}

HostOutbox::Batch::~Batch() {
  ThreadBatch& batch = ThisThreadsBatch();
  if (--batch.depth != 0) return;
  batch.outbox = nullptr;
  batch.insertAt = kNoBatch;
  if (const std::function<void()>* seam = outbox.handOverSeamForTest.load(std::memory_order_acquire)) (*seam)();
  outbox.Append(batch.frames);
  ReleaseIfGrown(batch.frames);
  outbox.HandOver();
}

HostOutbox::InsertAt::InsertAt(HostOutbox& outbox, std::size_t place) {
  ThreadBatch& batch = ThisThreadsBatch();
  if (batch.outbox == &outbox && place <= batch.frames.size()) batch.insertAt = place;
}

HostOutbox::InsertAt::~InsertAt() { ThisThreadsBatch().insertAt = kNoBatch; }

void HostOutbox::HoldWrites() { ThisThreadsBatch().writesHeld = true; }

void HostOutbox::LetWritesGo() {
  ThreadBatch& batch = ThisThreadsBatch();
  if (!batch.writesHeld) return;
  batch.writesHeld = false;
  HandOver();
}

void HostOutbox::BeforeNextPostOnThisThread(void (*hook)(void* arg), void* arg) {
  ThisThreadsBatch().beforeNextPost = hook == nullptr ? PostHook{} : PostHook{hook, arg};
}

std::size_t HostOutbox::BatchEnd() const {
  const ThreadBatch& batch = ThisThreadsBatch();
  return batch.outbox == this ? batch.frames.size() : kNoBatch;
}

HostOutbox::HostOutbox() {
  MutexLock lock(&mutex);
  rngState = SeedFromSystem();
}

HostOutbox::~HostOutbox() {
  MutexLock lock(&mutex);
  ReleaseDirectSocket();
}

void HostOutbox::Open(Scheduler scheduler, Writer writer, const std::vector<std::string>& firstTexts,
                      platform::SocketHandle direct) {
  {
    MutexLock lock(&mutex);
    ReleaseDirectSocket();
    directSocket = direct;
    open = true;
    flushQueued = false;
    writing = false;
    pending.clear();
    connection = std::make_shared<const Connection>(Connection{std::move(scheduler), std::move(writer)});
    // Under the same lock that opens: no post can come between.
    for (const std::string& text : firstTexts) AppendFrame(pending, kOpcodeText, text, NextMaskingKey(rngState));
  }
  HandOver();
}

void HostOutbox::Close() {
  {
    MutexLock lock(&mutex);
    open = false;
    std::string().swap(pending);
    ReleaseDirectSocket();
  }
  roomMade.NotifyAll();
}

void HostOutbox::ReleaseDirectSocket() {
  platform::CloseSocket(directSocket);
  directSocket = platform::kInvalidSocket;
}

bool HostOutbox::SendPendingDirectly() {
  if (directSocket == platform::kInvalidSocket) return false;
  std::size_t sent = 0;
  for (;;) {
    std::size_t transferred = 0;
    const platform::SocketResult result =
        platform::Send(directSocket, pending.data() + sent, pending.size() - sent, &transferred);
    if (result == platform::SocketResult::kOk) {
      sent += transferred;
      if (sent < pending.size()) continue;
      ReleaseIfGrown(pending);
      return true;
    }
    if (result == platform::SocketResult::kWouldBlock) {
      // The host is behind: the rest waits for the event loop's writer, and
      // every later frame queues behind it.
      pending.erase(0, sent);
      return false;
    }
    // The connection failed; its reader sees the end too and closes.
    open = false;
    std::string().swap(pending);
    ReleaseDirectSocket();
    return true;
  }
}

void HostOutbox::Append(std::string& frames) {
  if (frames.empty()) return;
  MutexLock lock(&mutex);
  if (!open) return;
  // A batch of megabytes (a media library for a page) is taken over, not
  // copied under the lock that every posting thread takes.
  if (pending.empty() && frames.size() > kRoomBytes) {
    pending.swap(frames);
    return;
  }
  pending += frames;
}

void HostOutbox::PostFrame(int opcode, const std::string& payload) {
  ThreadBatch& batch = ThisThreadsBatch();
  RunBeforeNextPost(batch);
  if (!FrameIntoBatch(batch, this, opcode, payload)) PostUnbatched(opcode, payload);
}

void HostOutbox::PostComposed(Composer compose, const void* arg) {
  ThreadBatch& batch = ThisThreadsBatch();
  // The hook may post texts of its own: it runs before the text is built.
  RunBeforeNextPost(batch);
  batch.composed.clear();
  compose(batch.composed, arg);
  if (!FrameIntoBatch(batch, this, kOpcodeText, batch.composed)) PostUnbatched(kOpcodeText, batch.composed);
}

void HostOutbox::PostUnbatched(int opcode, const std::string& payload) {
  {
    MutexLock lock(&mutex);
    if (!open) return;
    AppendFrame(pending, opcode, payload, NextMaskingKey(rngState));
  }
  HandOver();
}

void HostOutbox::Post(const std::string& text) { PostFrame(kOpcodeText, text); }

void HostOutbox::Post(std::string&& text) {
  ThreadBatch& batch = ThisThreadsBatch();
  RunBeforeNextPost(batch);
  if (FrameOwnedIntoBatch(batch, this, text)) return;
  if (!FrameIntoBatch(batch, this, kOpcodeText, text)) PostUnbatched(kOpcodeText, text);
}

void HostOutbox::PostPong(const std::string& payload) {
  // A control frame carries at most 125 bytes.
  if (payload.size() <= 125) PostFrame(kOpcodePong, payload);
}

void HostOutbox::HandOver() {
  std::shared_ptr<const Connection> to;
  {
    MutexLock lock(&mutex);
    // A write in flight takes what is pending when it completes.
    if (!open || flushQueued || writing || pending.empty()) return;
    if (ThisThreadsBatch().writesHeld && pending.size() < kHeldBytes) return;
    // Megabytes go to the event loop's writer: sent here, they would hold
    // the lock (and every thread that posts) until the host has read them.
    if (pending.size() <= kRoomBytes && SendPendingDirectly()) {
      if (!open) roomMade.NotifyAll();
      return;
    }
    flushQueued = true;
    to = connection;
  }
  to->schedule([this] { WriteNext(); });
}

void HostOutbox::WriteNext() NO_THREAD_SAFETY_ANALYSIS {
  std::shared_ptr<const Connection> to;
  {
    MutexLock lock(&mutex);
    flushQueued = false;
    if (!open || writing || pending.empty()) return;
    inFlight.swap(pending);
    writing = true;
    to = connection;
  }
  // inFlight is not touched by anyone until Written: producers append to
  // pending only.
  to->write(inFlight, [this](bool ok) { Written(ok); });
}

void HostOutbox::Written(bool ok) {
  {
    MutexLock lock(&mutex);
    writing = false;
    ReleaseIfGrown(inFlight);
    if (!ok) {
      open = false;
      std::string().swap(pending);
    }
    // pending may have grown while a burst was written; a new burst starts
    // from a small buffer again.
    if (pending.empty()) ReleaseIfGrown(pending);
  }
  roomMade.NotifyAll();
  WriteNext();
}

void HostOutbox::WaitForRoom() {
  MutexLock lock(&mutex);
  while (open && !waitersReleased && pending.size() + inFlight.size() > kRoomBytes) roomMade.Wait(&mutex);
}

void HostOutbox::ReleaseWaiters() {
  {
    MutexLock lock(&mutex);
    waitersReleased = true;
  }
  roomMade.NotifyAll();
}

std::size_t HostOutbox::QueuedBytesForTest() {
  MutexLock lock(&mutex);
  return pending.size() + inFlight.size();
}

}  // namespace zq
