#pragma once
// The first failure of a decoding pipeline's threads. An exception that leaves a thread ends the
// process, so each thread's work runs here instead: a failure ends the pipeline (the queues close,
// so that every stage stops), and the reader's thread throws it once the threads are joined.
#include <atomic>
#include <exception>

namespace tessaro::audio_engine::codec {

class PipelineFailure {
 public:
  // Runs a thread's work; when it throws, keeps the exception (the first of all the threads') and
  // runs `end`, which must not throw.
  template <class Work, class End>
  void run(Work&& work, End&& end) noexcept {
    try {
      work();
    } catch (...) {
      if (!failed_.exchange(true)) failure_ = std::current_exception();
      end();
    }
  }

  // Throws what a thread failed with, if one did; only once the threads are joined.
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
};

}  // namespace tessaro::audio_engine::codec
