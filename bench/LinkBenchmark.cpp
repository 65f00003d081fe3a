// Measures the controller link's two speed figures:
//  1. Send-to-receipt latency: ControllerLink::Send on the calling thread
//     until the stand-in controller has the message, while the link worker
//     is polling the same socket (p50, p99, max over many sends).
//  2. Burst dispatch: frames per second when MiniWebSocket::Dispatch consumes
//     a 5 MB burst of small controller reports already received.
// Usage: link_benchmark [sends] [burst-bytes]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "controller/ControllerLink.h"
#include "tools/StandInServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sorts its own copy, so the caller's samples keep their order, and picks the nearest rank without
// interpolating: for 2000 values and p = 0.99, 0.99 * 1999 + 0.5 = 1979.51 gives index 1979.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

int MeasureSendLatency(int sends) {
  zq::tools::StandInServer controller;
  std::mutex mu;
  std::condition_variable arrived;
  std::size_t received = 0;
  Clock::time_point receivedAt;
  // The count and its time change under one lock, so a waiter that sees the new count reads the
  // time that belongs to it.
  controller.SetResponder([&](zq::tools::StandInServer&, const std::string&) {
    std::lock_guard<std::mutex> lock(mu);
    ++received;
    receivedAt = Clock::now();
    arrived.notify_all();
  });

  zq::ControllerLink link;
  link.SetUrl(controller.Url());
  if (link.Connect() != 0) {
    std::fprintf(stderr, "could not connect to the stand-in controller\n");
    return 1;
  }
  link.Start([](const uint8_t*, int32_t, int32_t) {});
  {
    std::unique_lock<std::mutex> lock(mu);
    // The log-in is counted like any other message. Were it still on its way when the loop starts,
    // it could pass for the receipt of the first send.
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received >= 1; });  // authentication
  }

  const std::string text = R"({"ZentriqMsg":"ZentriqMsg_Play","identificationID":"10","params":{"onlySetReal":true}})";
  std::vector<double> latencies;
  latencies.reserve(static_cast<std::size_t>(sends));
  // The pause before a send runs through seven lengths, from 500 us (i % 7 = 0) to 4700 us (i % 7
  // = 6), so that sends do not all fall at one point of the worker's poll.
  for (int i = 0; i < sends; ++i) {
    std::size_t before;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Read before the send: a message that arrives before the wait below begins already
      // satisfies its condition, and no wake-up is missed.
      before = received;
    }
    // Let the worker settle into its poll wait before each send.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + (i % 7) * 700));
    Clock::time_point start = Clock::now();
    link.Send(text.c_str());
    // Locked only after Send, since the responder needs the same mutex to record the arrival.
    std::unique_lock<std::mutex> lock(mu);
    if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received > before; })) {
      std::fprintf(stderr, "a send was lost\n");
      return 1;
    }
    // Ends at the responder's time stamp, so the time this thread takes to wake up is not counted.
    latencies.push_back(Micros(receivedAt - start));
  }
  link.Stop();
  std::printf("send-to-receipt latency over %d sends while the worker polls:\n", sends);
  std::printf("  p50 %.0f us   p99 %.0f us   max %.0f us\n", Percentile(latencies, 0.50), Percentile(latencies, 0.99),
              *std::max_element(latencies.begin(), latencies.end()));
  return 0;
}

std::vector<uint8_t> SmallReportFrames(std::size_t totalBytes, std::size_t* frames) {
  const std::string report = R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","data":{"mute":true}})";
  std::vector<uint8_t> bytes;
  bytes.reserve(totalBytes + 256);
  *frames = 0;
  // Whole frames only, so the result may pass totalBytes by less than one frame: at 79 bytes each
  // (2 header, 77 text), 5,000,000 bytes become 63,292 frames, or 5,000,068 bytes.
  while (bytes.size() < totalBytes) {
    bytes.push_back(0x81);  // FIN, text, unmasked as a server sends it
    // One length byte is enough only up to 125 bytes; a longer report would need the extended
    // length form.
    bytes.push_back(static_cast<uint8_t>(report.size()));
    bytes.insert(bytes.end(), report.begin(), report.end());
    ++*frames;
  }
  return bytes;
}

void MeasureBurst(std::size_t burstBytes) {
  std::size_t frames = 0;
  std::vector<uint8_t> burst = SmallReportFrames(burstBytes, &frames);
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    zq::MiniWebSocket ws;
    ws.ReserveReceiveBuffer(0);
    // Fed before the clock starts, so the timing covers Dispatch alone.
    ws.FeedReceivedBytesForTest(burst.data(), burst.size());
    std::size_t delivered = 0;
    Clock::time_point start = Clock::now();
    ws.Dispatch([&](const uint8_t*, int32_t, int32_t) { ++delivered; });
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (delivered != frames) std::fprintf(stderr, "delivered %zu of %zu frames\n", delivered, frames);
    // The fastest of the five rounds counts, which keeps out rounds that other work on the machine
    // slowed down.
    best = std::min(best, seconds);
  }
  std::printf("burst of %.1f MB (%zu small reports) dispatched in %.2f ms: %.1f million frames/s\n",
              static_cast<double>(burst.size()) / 1e6, frames, best * 1e3, static_cast<double>(frames) / best / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int sends = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::size_t burstBytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 5u * 1000u * 1000u;
  // A failed latency run does not stop the burst measurement; it only sets the exit code.
  int result = MeasureSendLatency(sends);
  MeasureBurst(burstBytes);
  return result;
}
