#include "StreamDeckSDK/HostOutbox.h"

#include <utility>

namespace zq {

namespace {

// How many Batch scopes are open on this thread; only the outermost one
// hands over. Per thread because batches belong to the thread that posts.
thread_local int batchDepth = 0;

}  // namespace

HostOutbox::Batch::Batch(HostOutbox& outbox) : outbox(outbox) { ++batchDepth; }

HostOutbox::Batch::~Batch() {
  if (--batchDepth == 0) outbox.HandOver();
}

void HostOutbox::Open(Scheduler scheduler, Writer writer) {
  MutexLock lock(&mutex);
  open = true;
  flushQueued = false;
  pending.clear();
  schedule = std::move(scheduler);
  write = std::move(writer);
}

void HostOutbox::Close() {
  MutexLock lock(&mutex);
  open = false;
  std::vector<std::string>().swap(pending);
}

void HostOutbox::Post(std::string text) {
  {
    MutexLock lock(&mutex);
    if (!open) return;
    pending.push_back(std::move(text));
  }
  if (batchDepth == 0) HandOver();
}

void HostOutbox::HandOver() {
  Scheduler scheduler;
  {
    MutexLock lock(&mutex);
    if (!open || flushQueued || pending.empty()) return;
    flushQueued = true;
    scheduler = schedule;
  }
  scheduler([this] { Flush(); });
}

void HostOutbox::Flush() {
  // Taken whole: the burst's storage goes with it and is freed after the
  // write, so a flood leaves no grown buffer behind.
  std::vector<std::string> texts;
  Writer writer;
  {
    MutexLock lock(&mutex);
    flushQueued = false;
    if (!open) return;
    texts.swap(pending);
    writer = write;
  }
  if (!texts.empty()) writer(texts);
}

}  // namespace zq
