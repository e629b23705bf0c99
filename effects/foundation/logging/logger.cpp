/*
 * Lines take two paths into one queue: an ordinary thread formats its line and appends it to
 * pending_ under mutex_, while a real-time thread copies its text into a slot that
 * DrainRealtimeSlots later turns into a pending line. Flush moves pending lines to the file, and
 * copies them to history_ when a line limit is set, so that the file can be rewritten from memory.
 * The logger thread repeats drain and flush until it is stopped. Until Initialize has run, takes
 * refuses lines on both paths.
 */
#include "effects/foundation/logging/logger.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "effects/foundation/text/outside_text.h"
#include "platform/os/threads/thread_identity.h"

namespace tessaro {

namespace {

constexpr const char* kInitializeFunction = "tessaro::Logger::Initialize";
constexpr std::int64_t kReportIntervalMs = 15000;

thread_local bool realtimeThread = false;

// This process's id: the name of /proc/self (platform/os has no call for it yet).
juce::String currentProcessIdText() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self", error);
  return error ? juce::String("0") : juce::String(self.filename().string());
}

// Starts the logger's thread while the library loads, before any entry point can run.
[[maybe_unused]] const bool loggerStartedAtLoad = (Logger::instance(), true);

}  // namespace

juce::String currentThreadIdText() {
  std::ostringstream text;
  text << platform::os::currentThreadId();
  return juce::String(text.str());
}

std::string shortFunctionName(const std::string& signature) {
  // Greedy matching splits at the last :: before the parenthesis: "void tessaro::Logger::run()"
  // gives "tessaro::Logger" and "run", which are joined again without return type and arguments.
  static const std::regex pattern(R"(([\w:]+)::([\w:]+)\()", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(signature, match, pattern)) return signature;
  return match[1].str() + "::" + match[2].str();
}

Logger::Logger() : juce::Thread("FxrackLogger") { startThread(); }

Logger::~Logger() {
  // The thread stops first; the drain then turns the last posts into pending lines for the final
  // flush. Flushing before draining would leave them unwritten.
  stopThread(2000);
  DrainRealtimeSlots();
  Flush(true);
}

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

void Logger::markCurrentThreadRealtime() { realtimeThread = true; }

bool Logger::isCurrentThreadRealtime() { return realtimeThread; }

bool Logger::IsEnabled(LogLevel level) {
  return std::int32_t(level) >= instance().minimumLevel_.load(std::memory_order_relaxed);
}

void Logger::Initialize(const std::string& path, LogLevel level, std::uint64_t linesKept, bool console, bool file,
                        bool keepPrevious) {
  Logger& logger = instance();
  bool removedPrevious = false;
  juce::File logFile;
  juce::String unusedPath;
  juce::String mainThread;
  {
    // The lock ends with this block because the Write calls below take mutex_ again, which one
    // thread must not lock twice.
    std::lock_guard lock(logger.mutex_);
    // The path, and the working folder or home folder it needs, through the one conversion of outside
    // texts; a log file that cannot be named so is not written.
    if (const std::optional<juce::String> given = utf8Text(path); !path.empty() && given) {
      juce::String reason;
      if (const std::optional<juce::File> resolved = pathFile(*given, &reason))
        logFile = *resolved;
      else
        unusedPath = "the log file \"" + *given + "\" is not written: " + reason;
    }
    logger.logFile_ = logFile;
    if (keepPrevious) {
      if (logFile != juce::File() && linesKept > 0) {
        juce::StringArray lines;
        if (const std::optional<juce::String> previous = fileText(logFile)) lines.addLines(*previous);
        while (!lines.isEmpty() && lines[lines.size() - 1].isEmpty()) lines.remove(lines.size() - 1);
        // Keeps the tail of the old file: with 300 lines and linesKept 250, first is 50; with
        // linesKept 1000 it is 0. Taking the minimum in 64 bits keeps a huge limit from being cut
        // by the int cast.
        const int first = std::max(0, lines.size() - int(std::min<std::uint64_t>(linesKept, std::uint64_t(lines.size()))));
        for (int i = first; i < lines.size(); ++i) logger.history_.push_back(lines[i].toStdString());
      }
    } else if (logFile.existsAsFile()) {
      removedPrevious = logFile.deleteFile();
    }
    logger.minimumLevel_.store(std::int32_t(level), std::memory_order_relaxed);
    logger.linesKept_ = linesKept;
    logger.consoleOutput_ = console;
    logger.fileOutput_ = file;
    // The release pairs with the acquire in takes, so a thread that sees the flag set also sees
    // the minimum level stored above.
    logger.initialised_.store(true, std::memory_order_release);
    logger.mainThreadIdText_ = currentThreadIdText();
    logger.mainThreadId_.store(platform::os::currentThreadId(), std::memory_order_relaxed);
    mainThread = logger.mainThreadIdText_;
  }
  if (IsEnabled(LogLevel::Info))
    logger.Write(LogLevel::Info, kInitializeFunction,
                 "processId: " + currentProcessIdText() + ", threadId: " + mainThread);
  if (unusedPath.isNotEmpty() && IsEnabled(LogLevel::Warn))
    logger.Write(LogLevel::Warn, kInitializeFunction, unusedPath);
  if (removedPrevious && IsEnabled(LogLevel::Info))
    logger.Write(LogLevel::Info, kInitializeFunction, "removed previous log file: " + logFile.getFullPathName());
}

juce::String Logger::FormatLine(LogLevel level, const std::string& function, const juce::String& message) const {
  // Must not lock mutex_, which is already held when reportOpenFailuresLocked calls this; hence
  // the atomic id is compared. For a line from a slot, the time and thread shown are those of the
  // drain, not of the post.
  const bool onMainThread = mainThreadId_.load(std::memory_order_relaxed) == platform::os::currentThreadId();
  juce::String line;
  line.preallocateBytes(64 + function.size() + size_t(message.getNumBytesAsUTF8()));
  line << "[" << juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S") << "] [" << logLevelName(level)
       << "] [" << (onMainThread ? juce::String("main") : currentThreadIdText()) << "] ["
       << loggableText(function) << "] " << message;
  return line;
}

bool Logger::fileTargetLocked() const { return fileOutput_ && logFile_ != juce::File(); }

bool Logger::takes(LogLevel level) const {
  return initialised_.load(std::memory_order_acquire) &&
         std::int32_t(level) >= minimumLevel_.load(std::memory_order_relaxed);
}

void Logger::Write(LogLevel level, const std::string& function, const juce::String& message) {
  if (!takes(level)) return;
  if (realtimeThread) {
    postRealtime(level, function.c_str(), message.toRawUTF8());
    return;
  }
  writeLine(level, function, message);
}

void Logger::writeLine(LogLevel level, const std::string& function, const juce::String& message) {
  const std::string line = FormatLine(level, function, message).toStdString();
  {
    std::lock_guard lock(mutex_);
    if (consoleOutput_) std::cout << line << std::endl;
    pending_.push_back(line);
    if (!fileTargetLocked() && pending_.size() > kPendingLinesWithoutFile) pending_.pop_front();
  }
  // WARN and above are flushed at once; lower levels wait for the logger thread. Flush locks
  // mutex_ itself, so it must come after the block above, and false makes it append without a
  // rewrite.
  if (level > LogLevel::Info) Flush(false);
}

void Logger::WriteRealtime(const char* function, const char* text) {
  if (!IsEnabled(LogLevel::Warn)) return;
  postRealtime(LogLevel::Warn, function, text);
}

void Logger::WriteRealtime(LogLevel level, const char* function, const char* text) {
  if (!IsEnabled(level)) return;
  postRealtime(level, function, text);
}

void Logger::postRealtime(LogLevel level, const char* function, const char* text) {
  for (RealtimeSlot& slot : instance().realtimeSlots_) {
    std::int32_t expected = 0;
    // Moving the state from 0 to 1 gives this thread sole use of the slot's fields; the release of
    // 2 below hands them over complete. Posts take the first free slot, so lines may be drained in
    // another order than they were posted.
    if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    slot.level = level;
    // Longer input is cut: at most 63 bytes of the name and 255 of the text are kept.
    std::snprintf(slot.function, sizeof slot.function, "%s", function);
    std::snprintf(slot.text, sizeof slot.text, "%s", text);
    slot.state.store(2, std::memory_order_release);
    return;
  }
  // No free slot: the post is dropped silently.
}

void Logger::DrainRealtimeSlots() {
  std::lock_guard drain(drainMutex_);
  for (RealtimeSlot& slot : realtimeSlots_) {
    std::int32_t ready = 2;
    // Going from 2 back to 1 keeps posters out while the slot is read, as they claim only state 0.
    // writeLine takes mutex_ under drainMutex_, so a caller must not hold mutex_ here.
    if (!slot.state.compare_exchange_strong(ready, 1, std::memory_order_acquire)) continue;
    // Written straight to the pending lines: a drain on a thread marked real-time (a test that plays
    // a device on its own thread) would otherwise post the line back into a slot.
    if (takes(slot.level)) writeLine(slot.level, std::string(slot.function), loggableText(slot.text));
    slot.state.store(0, std::memory_order_release);
  }
}

void Logger::reportOpenFailuresLocked(bool failedNow) {
  static const std::int64_t interval = kReportIntervalMs;
  static int failures = 0;
  static std::int64_t lastReport = 0;
  if (failedNow) ++failures;
  const std::int64_t now = juce::Time::currentTimeMillis();
  // lastReport starts at 0, so the first failure is reported at once with a count of 1. Failures
  // in the next 15 s add up, and the first Flush after that reports them together, even if none is
  // new.
  if (failures == 0 || now - lastReport <= interval) return;
  lastReport = now;
  const int count = failures;
  failures = 0;
  // Goes to standard error directly, since Write would lock the mutex_ that Flush holds.
  std::cerr << FormatLine(LogLevel::Error, "",
                          "Error opening log file \"" + logFile_.getFullPathName() + "\" (" + juce::String(count) +
                              " occurrences)")
            << std::endl;
}

void Logger::Flush(bool trim) {
  std::lock_guard lock(mutex_);
  reportOpenFailuresLocked(false);
  // Without a file the lines wait, capped by Write, for a file that a later Initialize may name.
  if (!fileTargetLocked() || pending_.empty()) return;
  const bool keepsHistory = linesKept_ > 0;
  if (keepsHistory) history_.insert(history_.end(), pending_.begin(), pending_.end());
  // With linesKept_ 250 the rewrite waits until history_ holds 350 lines, which spares rewriting
  // the file for each new line.
  const bool rewrite = keepsHistory && trim && history_.size() >= linesKept_ + 100;
  auto trimHistory = [&] {
    while (!history_.empty() && history_.size() >= linesKept_) history_.pop_front();
  };
  logFile_.getParentDirectory().createDirectory();
  {
    juce::FileOutputStream stream(logFile_, 16384);
    if (!stream.openedOk()) {
      reportOpenFailuresLocked(true);
      if (rewrite) trimHistory();
    } else if (rewrite) {
      trimHistory();
      // The stream opens at the end of an existing file, so it is rewound and truncated before
      // history_, which already includes the pending lines, replaces the content.
      stream.setPosition(0);
      stream.truncate();
      for (const std::string& line : history_) {
        stream.write(line.data(), line.size());
        stream.writeByte('\n');
      }
    } else {
      for (const std::string& line : pending_) {
        stream.write(line.data(), line.size());
        stream.writeByte('\n');
      }
    }
  }
  pending_.clear();
}

void Logger::run() {
  while (!threadShouldExit()) {
    // 25 passes of 10 ms make one flush about every 250 ms, while the test in each pass lets a
    // stop request be noticed sooner.
    for (int pass = 0; pass < 25; ++pass) {
      if (threadShouldExit()) return;
      sleep(10);
      DrainRealtimeSlots();
    }
    Flush(true);
  }
}

}  // namespace tessaro
