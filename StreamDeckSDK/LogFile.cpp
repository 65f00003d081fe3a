#include "StreamDeckSDK/LogFile.h"

#include <cinttypes>
#include <system_error>
#include <utility>

#include "platform/Platform.h"

namespace zq {

namespace {

constexpr std::chrono::seconds kRepeatWindow{1};
// Batches closer than kBusyGap make the writer linger kLinger after each.
constexpr std::chrono::milliseconds kBusyGap{100};
constexpr std::chrono::milliseconds kLinger{20};
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Days since 1970-01-01 as a civil date (proleptic Gregorian), without the
// C library's time zone machinery.
void CivilFromDays(int64_t days, int* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

// The length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;  // no surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
void CutAtBoundary(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

std::filesystem::path Numbered(const std::filesystem::path& path, int n) {
  std::filesystem::path numbered = path;
  numbered += "." + std::to_string(n);
  return numbered;
}

}  // namespace

LogFile::LogFile(Options options, Notice notice) : options(std::move(options)), notice(std::move(notice)) {
  try {
    writer = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Without a thread there is no file: lines reach the ring only.
    MutexLock lock(&queueMutex);
    closed = true;
  }
}

LogFile::~LogFile() { Close(); }

const char* LogFile::LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kWarn:
      return "WARN ";
    case LogLevel::kInfo:
      return "INFO ";
    case LogLevel::kDebug:
      return "DEBUG";
  }
  return "INFO ";
}

std::string LogFile::IsoTime(Clock::time_point at) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  const int64_t msPerDay = 86400000;
  int64_t days = ms / msPerDay;
  int64_t inDay = ms % msPerDay;
  if (inDay < 0) {
    inDay += msPerDay;
    --days;
  }
  int year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
  return text;
}

std::string LogFile::Clean(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    ++i;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LogFile::FormatLine(Clock::time_point at, LogLevel level, const std::string& component,
                                const std::string& message) {
  std::string line = IsoTime(at);
  line += ' ';
  line += LevelName(level);
  line += ' ';
  if (!component.empty()) {
    line += Clean(component);
    line += ' ';
  }
  line += Clean(message);
  // Room for the line end.
  if (line.size() > kMaxLineBytes - 1) {
    CutAtBoundary(line, kMaxLineBytes - 4);
    line += "...";
  }
  return line;
}

void LogFile::Write(LogLevel level, const std::string& component, const std::string& message, bool wake) {
  Entry entry{Clock::now(), level, component, message};
  MutexLock lock(&queueMutex);
  if (closed) {
    recent.push_back(FormatLine(entry.at, entry.level, entry.component, entry.message));
    if (recent.size() > options.recentLines) recent.pop_front();
    return;
  }
  if (queue.size() >= options.maxQueued) {
    ++dropped;
    return;
  }
  queue.push_back(std::move(entry));
  ++queuedSerial;
  // The writer sleeps only on an empty queue: one signal per burst. A line
  // that does not wake it leaves the signal to the next one that does.
  if (!wake) {
    wakeOwed = true;
    return;
  }
  if (queue.size() == 1 || wakeOwed) writerWake.NotifyAll();
  wakeOwed = false;
}

void LogFile::Wake() {
  MutexLock lock(&queueMutex);
  if (!wakeOwed) return;
  wakeOwed = false;
  writerWake.NotifyAll();
}

void LogFile::Flush() {
  MutexLock lock(&queueMutex);
  const uint64_t target = queuedSerial;
  if (wakeOwed) {
    wakeOwed = false;
    writerWake.NotifyAll();
  }
  while (writtenSerial < target && !closed) written.Wait(&queueMutex);
}

void LogFile::Close() {
  {
    MutexLock lock(&queueMutex);
    if (closed || stopping) return;
    stopping = true;
    writerWake.NotifyAll();
  }
  writer.join();
  MutexLock lock(&queueMutex);
  closed = true;
  written.NotifyAll();
}

std::vector<std::string> LogFile::RecentLines() const {
  MutexLock lock(&queueMutex);
  return std::vector<std::string>(recent.begin(), recent.end());
}

void LogFile::Run() {
  // Nobody waits for the disk: the writer runs when nothing else would.
  platform::MakeThreadBackground();
  for (;;) {
    std::vector<Entry> batch;
    std::size_t droppedNow = 0;
    uint64_t serial = 0;
    bool stop = false;
    {
      MutexLock lock(&queueMutex);
      // A pending "(repeated N times)" waits for the next line (or the
      // end): a timer for it would wake an idle plugin.
      if (queue.empty() && !stopping) writerWake.Wait(&queueMutex);
      batch.swap(queue);
      wakeOwed = false;  // what waited is taken now
      droppedNow = std::exchange(dropped, 0);
      serial = queuedSerial;
      stop = stopping;
    }
    const Clock::time_point now = Clock::now();
    // A file deleted while the plugin runs is made again.
    if (file != nullptr && !batch.empty()) {
      std::error_code error;
      if (!std::filesystem::exists(options.path, error)) CloseFile();
    }
    for (const Entry& entry : batch) WriteEntry(entry);
    if (droppedNow > 0) {
      WriteEntry(Entry{now, LogLevel::kWarn, "", "(" + std::to_string(droppedNow) + " lines dropped: too many at once)"});
    }
    if (stop) EndRepeats();
    if (WriteOut(now) && file != nullptr && std::fflush(file) != 0) GiveUp(now, "could not be written");
    {
      MutexLock lock(&queueMutex);
      writtenSerial = serial;
      written.NotifyAll();
    }
    if (stop) {
      CloseFile();
      return;
    }
    Linger();
  }
}

void LogFile::Linger() {
  // Lines that keep coming (a key pressed many times a second) are taken
  // in batches: while the writer lingers it is not waiting, so their
  // writers signal nobody, and a batch costs one wake-up, not one per
  // line. A lone burst (a link report every 2 s) makes no extra wake-up.
  const auto now = std::chrono::steady_clock::now();
  const bool busy = now - lastBatchAt < kBusyGap;
  lastBatchAt = now;
  if (busy) std::this_thread::sleep_for(kLinger);
}

void LogFile::WriteEntry(const Entry& entry) {
  if (haveLast && entry.level == last.level && entry.component == last.component && entry.message == last.message &&
      entry.at - last.at < kRepeatWindow) {
    ++repeats;
    lastRepeatAt = entry.at;
    return;
  }
  EndRepeats();
  last = entry;
  haveLast = true;
  Emit(FormatLine(entry.at, entry.level, entry.component, entry.message));
}

void LogFile::EndRepeats() {
  if (repeats == 0) return;
  const std::string text = "(repeated " + std::to_string(repeats) + " times)";
  repeats = 0;
  Emit(FormatLine(lastRepeatAt, last.level, last.component, text));
}

void LogFile::Emit(const std::string& line) {
  {
    MutexLock lock(&queueMutex);
    recent.push_back(line);
    if (recent.size() > options.recentLines) recent.pop_front();
  }
  const Clock::time_point now = Clock::now();
  if (!EnsureOpen(now)) return;
  if (fileBytes > 0 && fileBytes + line.size() + 1 > options.maxBytes) {
    // What the full file is owed goes into it before it is renamed.
    if (!WriteOut(now)) return;
    if (!Rotate()) {
      GiveUp(now, "could not be rotated");
      return;
    }
  }
  unwritten += line;
  unwritten += '\n';
  fileBytes += line.size() + 1;
}

bool LogFile::WriteOut(Clock::time_point now) {
  if (unwritten.empty()) return true;
  const bool ok = file != nullptr && std::fwrite(unwritten.data(), 1, unwritten.size(), file) == unwritten.size();
  unwritten.clear();
  if (unwritten.capacity() > kKeptBufferBytes) std::string().swap(unwritten);  // a burst's buffer goes
  if (!ok) GiveUp(now, "could not be written");
  return ok;
}

bool LogFile::EnsureOpen(Clock::time_point now) {
  if (file != nullptr) return true;
  if (failed && now < retryAt) return false;
  std::error_code error;
  std::filesystem::create_directories(options.path.parent_path(), error);
  file = platform::OpenForAppend(options.path);
  if (file == nullptr) {
    GiveUp(now, "could not be opened");
    return false;
  }
  failed = false;
  noticeGiven = false;
  const std::uintmax_t size = std::filesystem::file_size(options.path, error);
  fileBytes = error ? 0 : size;
  return true;
}

bool LogFile::Rotate() {
  CloseFile();
  std::error_code error;
  std::filesystem::remove(Numbered(options.path, options.keepFiles - 1), error);
  for (int i = options.keepFiles - 2; i >= 1; --i) {
    std::filesystem::rename(Numbered(options.path, i), Numbered(options.path, i + 1), error);
  }
  if (options.keepFiles > 1) {
    std::filesystem::rename(options.path, Numbered(options.path, 1), error);
  } else {
    std::filesystem::remove(options.path, error);
  }
  if (error) return false;
  file = platform::OpenForAppend(options.path);
  fileBytes = 0;
  return file != nullptr;
}

void LogFile::GiveUp(Clock::time_point now, const std::string& why) {
  CloseFile();
  failed = true;
  retryAt = now + options.retryAfter;
  if (noticeGiven || !notice) return;
  noticeGiven = true;
  notice("the log file " + options.path.u8string() + " " + why + "; going on without it, trying again in a minute");
}

void LogFile::CloseFile() {
  if (file == nullptr) return;
  std::fclose(file);
  file = nullptr;
}

}  // namespace zq
