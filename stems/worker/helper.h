#pragma once
// The stem worker program: one object holds its state. The main thread dispatches request lines
// and answers the short commands at once; a reader thread only queues input lines; one job thread
// runs "loadModel", "warmup" and "process" one at a time in arrival order.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stems/worker/memory_probe.h"
#include "stems/worker/protocol.h"
#include "stems/worker/protocol_channel.h"
#include "stems/worker/worker_options.h"

namespace tessaro::stems_worker {

// One line of standard input as the reader queues it: its text, or only the mark that it ran past
// the length limit (its bytes are dropped as they arrive).
struct InputLine {
  std::string text;
  bool overlong = false;
};

// The longest request line the worker reads: a line past it is refused, not held.
inline constexpr std::size_t kMaxRequestLineBytes = 16777216;

struct Job {
  Json id;
  std::string cmd;
  Json request;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

class Helper {
 public:
  explicit Helper(WorkerOptions options);

  // The main thread's whole life after the options; ends the process.
  [[noreturn]] void run();

  // One input line; true when it was an accepted "shutdown".
  bool dispatch(const std::string& line);

 private:
  void configureLogging();
  void configureMemoryPolicy();
  void readLoop();
  void queueLine(InputLine line);
  void jobLoop();
  void unloadIdleModels();
  [[noreturn]] void shutdown();

  Json hello() const;
  Json devices() const;
  Json status();
  bool unload(const Json& request);
  void enqueue(Job job);
  int cancelJobs(const Json& target);
  Json runJob(const Job& job);
  Json process(const Job& job);
  void sendProgressEvent(const Json& id, float progress, float speed, const std::string& type,
                         const std::string& device);
  void sendUnloadedEvent(const std::vector<std::string>& keys, const std::string& reason);

  WorkerOptions options_;
  MemoryProbe probe_;
  ProtocolChannel channel_;

  std::thread readerThread_;
  std::deque<InputLine> lines_;
  std::mutex linesMutex_;
  std::condition_variable linesReady_;
  bool inputClosed_ = false;

  std::thread jobThread_;
  std::deque<Job> jobs_;
  std::mutex jobsMutex_;
  std::condition_variable jobsReady_;
  std::optional<Job> current_;
  bool stop_ = false;
  bool jobThreadEnded_ = false;
  std::condition_variable jobThreadEnd_;

  std::optional<Json> shutdownId_;
};

}  // namespace tessaro::stems_worker
