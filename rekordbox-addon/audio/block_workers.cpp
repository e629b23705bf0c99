/*
 * One atomic counter serves as the work queue: each thread takes the next block number from it
 * until the numbers run out or some block has thrown. The calling thread works alongside its
 * helpers and joins them before returning, so the counter, flag, mutex and exception they use by
 * reference outlive them.
 */
#include "rekordbox-addon/audio/block_workers.h"

#include <xmmintrin.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaro::exporter::rekordbox {

std::size_t blockWorkers(std::int64_t blocks) noexcept {
  // Zero and negative counts end here too, so the cast to an unsigned size below never meets a
  // negative number.
  if (blocks < 2) return 1;
  // FFmpeg counts the processors of this process's affinity mask.
  const auto processors = static_cast<std::size_t>(std::max(1, av_cpu_count()));
  return std::min({processors, kMostBlockWorkers, static_cast<std::size_t>(blocks)});
}

void forEachBlock(std::int64_t blocks, std::size_t workers, const std::function<void(std::size_t, std::int64_t)>& work) {
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::exception_ptr failure;
  const auto run = [&](std::size_t worker) noexcept {
    try {
      for (std::int64_t block = next++; block < blocks && !failed.load(); block = next++) work(worker, block);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      failed.store(true);
    }
  };
  const unsigned controlWord = _mm_getcsr();
  std::vector<std::thread> helpers;
  helpers.reserve(workers);
  for (std::size_t worker = 1; worker < workers; ++worker) {
    try {
      helpers.emplace_back([&run, controlWord, worker] {
        _mm_setcsr(controlWord);
        run(worker);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (std::thread& helper : helpers) helper.join();
  // Read without the mutex: after the joins no helper can still write to it.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessaro::exporter::rekordbox
