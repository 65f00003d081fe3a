#pragma once
// LogFile: the plugin's own log file, for the integrator who asks "send me
// the log". It owns a writer thread, the open file and a ring of the latest
// lines. Write may be called from any thread: it stamps the line with the
// time, queues it and returns; the writer formats, de-duplicates and writes
// it, so that no key press, report or host send waits for the disk.
//
// The file is bounded: at maxBytes it is renamed to "<name>.1" (and ".1" to
// ".2", …, keeping keepFiles files in all) and a new one begins. A line that
// repeats the one before within a second is not written again; the next
// different line (or Close) writes "(repeated N times)" first, with the
// time of the last repeat.
// A file that cannot be opened or written (a folder without rights, a full
// disk, a name that is a folder) is given up: the notice callback says so
// once, lines go on into the ring, and the writer tries again after
// retryAfter. A file deleted while the plugin runs is made again by the
// next line.
//
// Threads and locks: queueMutex guards the queue and the ring; the file and
// the repeat state belong to the writer thread alone. The notice callback
// runs on the writer thread with no lock held.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace zq {

enum class LogLevel { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3 };

class LogFile {
 public:
  using Clock = std::chrono::system_clock;

  struct Options {
    std::filesystem::path path;
    std::uintmax_t maxBytes = 1024 * 1024;
    int keepFiles = 5;  // the file and keepFiles - 1 rotated ones
    std::chrono::milliseconds retryAfter = std::chrono::minutes(1);
    std::size_t recentLines = 200;
    std::size_t maxQueued = 10000;  // lines beyond wait for nothing: they are counted and dropped
  };
  using Notice = std::function<void(const std::string& text)>;

  static constexpr std::size_t kMaxLineBytes = 4096;

  LogFile(Options options, Notice notice);
  ~LogFile();  // Close()
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Any thread; never waits for the disk. component may be empty. Without
  // wake, the line waits for the next Write that wakes the writer, or Wake.
  void Write(LogLevel level, const std::string& component, const std::string& message, bool wake = true)
      EXCLUDES(queueMutex);
  void Wake() EXCLUDES(queueMutex);
  // Waits until every line queued before the call is written (or given up).
  void Flush() EXCLUDES(queueMutex);
  // Writes what is queued and stops the writer; later lines reach the ring only.
  void Close() EXCLUDES(queueMutex);

  const std::filesystem::path& Path() const { return options.path; }
  // The latest lines as written (or as they would have been), oldest first.
  std::vector<std::string> RecentLines() const EXCLUDES(queueMutex);

  // One line of the file, without its line end: "2026-12-17T10:15:30.123Z
  // INFO  link[hall-b] connected ...". Texts are made safe for one line
  // (Clean), and the whole line is cut to kMaxLineBytes with its line end.
  static std::string FormatLine(Clock::time_point at, LogLevel level, const std::string& component,
                                const std::string& message);
  // Line breaks, tabs and other control characters escaped (\n, \r, \t,
  // \xHH), invalid UTF-8 replaced by U+FFFD.
  static std::string Clean(const std::string& text);
  static std::string IsoTime(Clock::time_point at);
  static const char* LevelName(LogLevel level);

 private:
  struct Entry {
    Clock::time_point at;
    LogLevel level;
    std::string component;
    std::string message;
  };

  void Run();
  // After a batch: a pause when batches come close together.
  void Linger();
  void WriteEntry(const Entry& entry);
  // Writes "(repeated N times)", stamped with the last repeat's time.
  void EndRepeats();
  void Emit(const std::string& line);
  // Hands the batch's lines to the file in one write; false (and given up)
  // when that failed.
  bool WriteOut(Clock::time_point now);
  bool EnsureOpen(Clock::time_point now);
  bool Rotate();
  void GiveUp(Clock::time_point now, const std::string& why);
  void CloseFile();

  const Options options;
  const Notice notice;

  mutable Mutex queueMutex;
  CondVar writerWake;  // the writer's: lines queued, or stop
  bool wakeOwed GUARDED_BY(queueMutex) = false;  // lines wait that were queued without waking it
  CondVar written;     // Flush's: the writer has written a batch
  std::vector<Entry> queue GUARDED_BY(queueMutex);
  std::size_t dropped GUARDED_BY(queueMutex) = 0;
  std::deque<std::string> recent GUARDED_BY(queueMutex);
  uint64_t queuedSerial GUARDED_BY(queueMutex) = 0;
  uint64_t writtenSerial GUARDED_BY(queueMutex) = 0;
  bool stopping GUARDED_BY(queueMutex) = false;
  bool closed GUARDED_BY(queueMutex) = false;

  // Writer thread only.
  std::FILE* file = nullptr;
  std::uintmax_t fileBytes = 0;  // with the unwritten lines
  // The batch's lines, written together: the file gets one write per batch,
  // not one per line. Under Windows each write to a file opened for
  // appending first asks the system for the file's end, and a link report
  // comes with four lines every 2 s while a controller is away.
  std::string unwritten;
  static constexpr std::size_t kKeptBufferBytes = 64 * 1024;
  bool failed = false;  // given up until retryAt
  Clock::time_point retryAt;
  bool noticeGiven = false;
  Entry last;  // the last line written, for repeats
  bool haveLast = false;
  std::size_t repeats = 0;
  Clock::time_point lastRepeatAt;
  std::chrono::steady_clock::time_point lastBatchAt;

  std::thread writer;
};

}  // namespace zq
