#include "stems/core/work_queue.h"

#include <system_error>

namespace tessaro::core {

void joinWatched(std::thread& thread, std::chrono::milliseconds watch, const JoinTexts& texts) {
  TSO_STEM_LOG(LogLevel::DEBUG, texts.joining);
  // A helper joins while this thread watches the clock; the watch only chooses the message.
  std::promise<void> joined;
  std::future<void> done = joined.get_future();
  std::thread joiner;
  try {
    joiner = std::thread([&] {
      thread.join();
      joined.set_value();
    });
  } catch (const std::system_error&) {
    thread.join();
    TSO_STEM_LOG(LogLevel::DEBUG, texts.joined);
    return;
  }
  if (done.wait_for(watch) == std::future_status::timeout) {
    TSO_STEM_LOG(LogLevel::WARNING, texts.timeout);
    done.wait();
  } else {
    TSO_STEM_LOG(LogLevel::DEBUG, texts.joined);
  }
  joiner.join();
}

}  // namespace tessaro::core
