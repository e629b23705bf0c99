#pragma once
// One worker thread with a single job slot, for work that runs beside its caller and is collected
// later. The slot goes free -> posted -> finished -> free (collect). The thread starts with the
// object, so that a post from a render thread only hands the job over: starting a thread there
// would allocate and free on it.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class JobThread {
 public:
  JobThread();
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  // Posts into a free slot or over a finished job; refuses (false) while a posted job is still
  // pending or running, which would otherwise be marked finished without having run.
  bool post(std::function<void()> job);
  bool isPosted();
  // Blocks while a posted job has not finished.
  void waitUntilDone();
  // Waits like waitUntilDone, then frees the slot; a job that threw rethrows its exception here.
  void collect();

 private:
  void workerLoop();

  std::thread worker;
  std::mutex mutex;
  std::condition_variable workPosted;
  std::condition_variable jobFinished;
  std::function<void()> slot;
  bool posted = false;
  bool done = false;
  bool stop = false;
  std::exception_ptr failure;
};
